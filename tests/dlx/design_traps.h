// The design traps of tests/fixtures/traps: designs the plug-in loads and
// runs, each with the warning every command that opens it must give.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace morvane::dlx::test {

struct DesignTrap {
    const char* fixture;  // tests/fixtures/traps/NAME.json
    const char* path;     // the JSON pointer the warning names
    const char* warning;  // a part of the warning's text
    bool jsonOnly;        // a typed text the DLX file does not keep
    const char* dlxPath = nullptr;  // the path in the DLX file's warning, when not `path` (it has no wire list)
};

// Test names print a case by its fixture.
inline void PrintTo(const DesignTrap& trap, std::ostream* out) { *out << trap.fixture; }

inline const std::vector<DesignTrap>& designTraps() {
    static const std::vector<DesignTrap> traps = {
        {"audio-into-vcf-frequency", "/wires/2",
         "audio output \"1\" of module 0 (\"in\", IN) feeds control input \"Frequency\" of module 2", false,
         "/modules/0"},
        {"lfo-into-vcf-in", "/wires/0", "control output \"Output\" of module 3 (\"lfo\", LFO) feeds audio input \"In\"",
         false, "/modules/3"},
        {"delay-time-short-line", "/parameters/0/targets/0",
         "its line is 2000 ms, not the 4000 ms the display assumes; the plug-in echoes 40.0 ms to 3960.0 ms (now 200.0 "
         "ms)",
         false},
        {"delay-time-clamped", "/parameters/0/targets/0",
         "shows 0.0 ms to 8000.0 ms (now 10.0 ms), but the Delay keeps its time within 0.01..0.99 of its 4000 ms line; "
         "the plug-in echoes 80.0 ms to 7920.0 ms (now 80.0 ms)",
         false},
        {"setting-overwritten", "/modules/2/settings/time",
         "time 0.1 is overwritten by parameter 0 (\"Time\"); the plug-in uses 0.04375 (the parameter at \"350.0 ms\")",
         false},
        {"divisor", "/parameters/0", "typing \"100.000 %\" shows \"50.000 %\"", false},
        {"duty-cycle-outside-range", "/modules/2/settings/duty-cycle", "duty-cycle 7 is outside its range 0..1", false},
        {"q-depth-outside-range", "/modules/2/settings/q-depth", "q-depth -3 is outside its range 0..1", false},
        {"negative-max-time", "/modules/2/settings/max-time",
         "max-time -100 gives no line; the plug-in makes no line: the Delay passes only its dry input", false},
        {"frequency-clamped", "/parameters/1/value", "\"30000\" is outside what a Frequency parameter holds; the "
                                                     "plug-in clamps it to 22050.0 hz",
         true},
        {"unreached-module", "/modules/3", "no wire from IN or from a free-running source reaches it", false},
        {"out-input-at-level-0", "/modules/1/settings/level-2", "input \"2\" is wired but its level is 0", false},
        {"typed-wrong-unit", "/parameters/0/value", "the unit \"s\" is not this parameter's (ms): it is read as 0.25 ms",
         true},
        {"percent-typed-as-fraction", "/parameters/0/value",
         "\"0.6\": a percent parameter reads it as 0.6 %; for 60 % type \"60\"", true},
    };
    return traps;
}

inline std::string trapFile(const DesignTrap& trap) {
    return std::string(MORVANE_FIXTURES_DIR) + "/traps/" + trap.fixture + ".json";
}

// "delay-time-short-line" as a test name: "delay_time_short_line".
inline std::string trapName(const DesignTrap& trap) {
    std::string name = trap.fixture;
    for (char& c : name) c = c == '-' ? '_' : c;
    return name;
}

}  // namespace morvane::dlx::test
