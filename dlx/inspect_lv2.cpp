/*
 * Builds the LV2 picture of a design as ready-made text rows. lv2View loads a second copy of the
 * design from its bytes, wraps it with the programs in an EffectObject and asks describeLv2Ports
 * for the ports. It then writes one row per port, controls before audio inputs and outputs, and
 * converts the plug-in's Windows-1252 texts to UTF-8.
 */
#include "dlx/inspect_lv2.h"

#include <cstdio>
#include <memory>
#include <string>

#include "design/design.h"
#include "design/loader.h"
#include "dlx/text_codec.h"
#include "formats/lv2/lv2_description.h"
#include "plugin/effect_object.h"

namespace morvane::dlx {
namespace {

std::string shortNumber(float x) {
    char text[32];
    // %g drops trailing zeros and keeps six significant digits: 0.5 stays "0.5" and 12345.678
    // becomes "12345.7".
    std::snprintf(text, sizeof text, "%g", static_cast<double>(x));
    return text;
}

// None leaves the switch and gives "-", the same mark unitOf uses for a missing unit.
const char* unitName(ValueUnit unit) {
    switch (unit) {
    case ValueUnit::Percent:
        return "%";
    case ValueUnit::Decibel:
        return "dB";
    case ValueUnit::Hertz:
        return "Hz";
    case ValueUnit::Milliseconds:
        return "ms";
    case ValueUnit::None:
        break;
    }
    return "-";
}

}  // namespace

Lv2View lv2View(const DesignInput& design, const std::vector<NamedProgram>& programs) {
    Lv2View view;
    // A fresh copy, because the EffectObject takes ownership of its design while the caller goes
    // on using its own.
    auto loaded = std::make_unique<Design>();
    // On failure the view is wholly empty, without even the header row.
    if (!loadDesign(design.bytes.data(), design.bytes.size(), *loaded)) return view;
    const EffectObject effect(std::move(loaded), programs);
    const Lv2Ports ports = describeLv2Ports(effect);
    view.uri = lv2PluginUri(ports.uniqueId);
    std::vector<std::vector<std::string>>& rows = view.ports;
    rows = std::vector<std::vector<std::string>>{
        {"port", "symbol", "kind", "unit or scale points", "minimum", "maximum", "default"}};
    for (std::size_t i = 0; i < ports.controls.size(); ++i) {
        const Lv2ControlPort& port = ports.controls[i];
        std::vector<std::string> row{std::to_string(i), port.symbol};
        if (port.info.list) {
            std::string points;
            for (std::size_t k = 0; k < port.info.entries.size(); ++k) {
                // The number before each entry is its position from 0, giving for example "0 Off,
                // 1 On".
                points += (k ? ", " : "") + std::to_string(k) + " " + windows1252ToUtf8(port.info.entries[k]);
            }
            row.insert(row.end(), {"enumeration", points});
        } else {
            row.insert(row.end(), {"control", unitName(port.info.unit)});
        }
        row.insert(row.end(),
                   {shortNumber(port.minimum), shortNumber(port.maximum), shortNumber(port.programNumbers[0])});
        rows.push_back(row);
    }
    for (int c = 0; c < ports.audioInputs; ++c) {
        // Audio ports have no range, so these rows stop after three cells. Symbols count from 1:
        // channel 0 is "in_1".
        rows.push_back({std::to_string(lv2AudioInputPort(ports, c)), "in_" + std::to_string(c + 1), "audio in"});
    }
    for (int c = 0; c < ports.audioOutputs; ++c) {
        rows.push_back({std::to_string(lv2AudioOutputPort(ports, c)), "out_" + std::to_string(c + 1), "audio out"});
    }
    for (const std::string& name : ports.programNames) view.presets.push_back(windows1252ToUtf8(name));
    return view;
}

}  // namespace morvane::dlx
