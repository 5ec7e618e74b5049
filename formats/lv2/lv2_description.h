// formats/ holds the plug-in formats, each a thin face over the
// format-neutral effect object in plugin/. This file is LV2's description of
// an effect, without any LV2 header: the URI, the ports and presets a host
// reads from the bundle's Turtle files, and the ports' signature that lets
// the plug-in see that its design no longer fits the files written for it.
// `dlx install --format lv2` writes the files from it and the plug-in checks
// against it, so the two can never describe the ports differently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/effect_object.h"
#include "values/parameter_info.h"

namespace morvane {

// One scheme, from the unique id alone, so that two designs never share a
// URI unless a VST 2 host would take them for one plug-in too:
// urn:morvane:effect: and the id as eight lower-case hex digits.
std::string lv2PluginUri(std::uint32_t uniqueId);

// The one property of a saved LV2 state: the effect's own versioned state
// (current program and exact values), as an atom:Chunk.
inline constexpr char Lv2StateKey[] = "urn:morvane:state";

struct Lv2ControlPort {
    std::string symbol;  // unique, valid, made from the parameter's name
    ParameterInfo info;  // as the effect describes the parameter
    // Each program's number for this parameter (program 0's is the port's
    // default) and the value behind it.
    std::vector<float> programNumbers;
    std::vector<float> programValues;
    // The kind's range, widened to hold every program's number.
    float minimum = 0.0f;
    float maximum = 1.0f;
};

struct Lv2Ports {
    std::uint32_t uniqueId = 0;
    int audioInputs = 1;
    int audioOutputs = 1;
    std::vector<Lv2ControlPort> controls;   // port i is parameter i
    std::vector<std::string> programNames;  // as the host's program list shows them
};

// Control ports come first, at the parameters' indexes, then the audio
// inputs and the audio outputs.
inline std::uint32_t lv2AudioInputPort(const Lv2Ports& ports, int channel) {
    return static_cast<std::uint32_t>(ports.controls.size()) + static_cast<std::uint32_t>(channel);
}
inline std::uint32_t lv2AudioOutputPort(const Lv2Ports& ports, int channel) {
    return lv2AudioInputPort(ports, ports.audioInputs) + static_cast<std::uint32_t>(channel);
}

// The ports of an effect just created (at program 0, no host change yet).
Lv2Ports describeLv2Ports(const EffectObject& effect);

// A symbol from a name: letters, digits and '_' (anything else becomes
// '_'), never starting with a digit, never empty.
std::string lv2Symbol(const std::string& name);

// One line saying the URI and what each port is, in order; written into the
// plug-in's Turtle file as a comment and compared at instantiate.
std::string lv2PortSignature(const Lv2Ports& ports);
// The signature written in a Turtle file's text; empty when there is none.
std::string lv2SignatureIn(const std::string& turtle);
// What differs between the signature written and the design's, for a user:
// "port 3 is Mode (a list of 4) in the files but Mix (a number) in the
// design". Empty when they are the same.
std::string lv2SignatureMismatch(const std::string& written, const std::string& design);

// The bundle's Turtle files; `binary` is the plug-in file's name in it.
std::string lv2ManifestTurtle(const Lv2Ports& ports, const std::string& name, const std::string& binary);
std::string lv2PluginTurtle(const Lv2Ports& ports, const std::string& effectName, const std::string& vendorName);
std::string lv2PresetsTurtle(const Lv2Ports& ports);
std::string lv2PresetUri(const Lv2Ports& ports, std::size_t program);

}  // namespace morvane
