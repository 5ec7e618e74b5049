// The three small interfaces the C++ that faust generates derives from and
// calls (dsp, UI, Meta), and a UI that finds a control's value by its label,
// so that the benchmark can give each generated network the settings the
// engine derived from the same design.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace morvane::bench::faust {

class dsp {
public:
    virtual ~dsp() = default;
};

struct Meta {
    void declare(const char*, const char*) {}
};

class UI {
public:
    void openVerticalBox(const char*) {}
    void openHorizontalBox(const char*) {}
    void closeBox() {}
    void declare(float*, const char*, const char*) {}
    void addNumEntry(const char* label, float* zone, float, float, float, float) { zones_.emplace_back(label, zone); }
    void addHorizontalSlider(const char* label, float* zone, float, float, float, float) {
        zones_.emplace_back(label, zone);
    }

    // False when the network has no control of that label.
    bool set(const char* label, float value) const {
        for (const auto& [name, zone] : zones_) {
            if (name == label) {
                *zone = value;
                return true;
            }
        }
        return false;
    }

private:
    std::vector<std::pair<std::string, float*>> zones_;
};

}  // namespace morvane::bench::faust
