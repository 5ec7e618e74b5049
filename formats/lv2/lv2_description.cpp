/*
 * Turns an effect object into plain data and that data into Turtle text. describeLv2Ports reads
 * the effect once and settles symbols, ranges and program numbers; the Turtle writers and the
 * signature then work from the resulting Lv2Ports alone, with no shared state. The writers index
 * programNumbers without checking, so they rely on the guarantee made there that each control has
 * at least one number and one for each program. The signature takes the way back too: it is
 * written into the plug-in's Turtle as a comment, found again in the text and compared token by
 * token.
 */
#include "formats/lv2/lv2_description.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "base/relaxed.h"
#include "base/windows1252.h"
#include "values/value_text.h"

namespace morvane {
namespace {

// The leading '#' makes the line a Turtle comment, so parsers skip it. It is an array, not a
// pointer, because lv2SignatureIn takes its length with sizeof.
constexpr char SignatureMark[] = "# morvane-ports: ";

// The position in the table is the numeric kind, so the order matters. These words end up in
// written signatures: renaming one makes files already installed mismatch an unchanged design.
const char* kindName(std::uint8_t kind) {
    static const char* const names[] = {"percent", "plain", "attenuation", "frequency", "milliseconds",
                                        "rate",    "gain",  "delay-time",  "times8"};
    // The bound must follow the table's size; a kind beyond it gives null, and kindToken then
    // writes its number instead.
    return kind < 9 ? names[kind] : nullptr;
}

// The part of a signature token after '='. It must hold no whitespace, since the signature is
// split at blanks. Kind 0 gives "percent", or "percent-bipolar" with the Bipolar flag; a list of
// four gives "list4", so adding an entry changes the signature but renaming one does not.
std::string kindToken(const ParameterInfo& info) {
    if (info.list) return "list" + std::to_string(info.entries.size());
    const char* name = kindName(info.valueKind & 0x7f);
    std::string token = name ? name : "kind" + std::to_string(info.valueKind & 0x7f);
    if ((info.valueKind & Bipolar) != 0) token += "-bipolar";
    return token;
}

// The design's texts are Windows-1252; Turtle is UTF-8.
std::string utf8(const std::string& bytes) { return windows1252AsUtf8(bytes); }

std::string quoted(const std::string& bytes) {
    std::string out = "\"";
    for (char c : utf8(bytes)) {
        // Without the unsigned cast, a platform with signed char would see bytes from 0x80 up as
        // negative and take them for control characters.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A relative IRI for a file of the bundle: anything but unreserved
// characters percent-encoded.
std::string fileIri(const std::string& name) {
    std::string out = "<";
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Room for '%', two hex digits and the terminator; a space in a file name becomes %20.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out + ">";
}

// Shortest text that reads back as the same float, as a Turtle decimal or
// double (a bare integer would be an xsd:integer).
std::string number(float x) {
    char text[32];
    // Nine significant digits are enough to bring back any float, so this text stands when no
    // shorter one is accepted below.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(x));
    for (int digits = 1; digits < 9; ++digits) {
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", digits, static_cast<double>(x));
        // Exponent forms are passed over to prefer plain decimals: 20000 is "2e+04" at up to four
        // digits and is accepted at five as "20000", which then gets ".0". A value such as 1e-5
        // has no plain form here and keeps the nine-digit text.
        if (std::strtof(shorter, nullptr) == x && std::strchr(shorter, 'e') == nullptr) {
            std::snprintf(text, sizeof text, "%s", shorter);
            break;
        }
    }
    std::string s = text;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Rounds to nearest instead of truncating, so a list number that arrives as 2.9999 is written as
// 3.
std::string integer(float x) { return std::to_string(static_cast<long>(std::lround(x))); }

// Null means no unit, and lv2PluginTurtle then leaves out the units:unit property.
const char* unitOf(ValueUnit unit) {
    switch (unit) {
    case ValueUnit::Percent:
        return "units:pc";
    case ValueUnit::Decibel:
        return "units:db";
    case ValueUnit::Hertz:
        return "units:hz";
    case ValueUnit::Milliseconds:
        return "units:ms";
    case ValueUnit::None:
        break;
    }
    return nullptr;
}

// Splits at any run of whitespace, so a carriage return left at the end of a signature line does
// not count as a difference.
std::vector<std::string> tokens(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string token; in >> token;) out.push_back(token);
    return out;
}

// Rewrites a signature token for a message: "Mode=list4" becomes "Mode (a list of 4 entries)" and
// "Mix=percent" becomes "Mix (a number, percent)". A token without '=' comes back as it is.
std::string describeToken(const std::string& token) {
    const std::size_t at = token.rfind('=');
    if (at == std::string::npos) return token;
    const std::string kind = token.substr(at + 1);
    std::string what = kind.rfind("list", 0) == 0 ? "a list of " + kind.substr(4) + " entries" : "a number, " + kind;
    return token.substr(0, at) + " (" + what + ")";
}

}  // namespace

std::string lv2PluginUri(std::uint32_t uniqueId) {
    char text[32];
    std::snprintf(text, sizeof text, "urn:morvane:effect:%08x", static_cast<unsigned>(uniqueId));
    return text;
}

std::string lv2PresetUri(const Lv2Ports& ports, std::size_t program) {
    // Programs count from 0 here but from 1 in the URI, so program 0 ends in ":preset:1".
    return lv2PluginUri(ports.uniqueId) + ":preset:" + std::to_string(program + 1);
}

// "2nd Gain" becomes "_2nd_Gain" and an empty name "_". Different names can give the same symbol
// ("Cut-off" and "Cut off"), so describeLv2Ports makes them unique afterwards.
std::string lv2Symbol(const std::string& name) {
    std::string symbol;
    // The test against 0x80 keeps out bytes that isalnum may accept as letters in some locales.
    for (unsigned char c : name) symbol += std::isalnum(c) && c < 0x80 ? static_cast<char>(c) : '_';
    if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0]))) symbol.insert(symbol.begin(), '_');
    return symbol;
}

Lv2Ports describeLv2Ports(const EffectObject& effect) {
    Lv2Ports ports;
    const DesignHeader& header = effect.header();
    ports.uniqueId = header.uniqueId;
    ports.audioInputs = header.inputCount;
    ports.audioOutputs = header.outputCount;
    // The audio ports' symbols are taken first; a parameter of that name
    // gets a number after it, as a repeated name does.
    std::set<std::string> taken = {"in_1", "in_2", "out_1", "out_2"};
    const ProgramTable& programs = effect.programs();
    for (std::int32_t i = 0; i < effect.parameterCount(); ++i) {
        Lv2ControlPort port;
        port.info = effect.parameterInfo(i);
        const std::string base = lv2Symbol(port.info.name);
        port.symbol = base;
        // insert reports false while the symbol is taken. Three parameters called Mix become Mix,
        // Mix_2 and Mix_3; the number always goes on the base, and earlier parameters keep the
        // plainer symbol, so the result depends on parameter order.
        for (int n = 2; !taken.insert(port.symbol).second; ++n) port.symbol = base + "_" + std::to_string(n);
        const Parameter* parameter = effect.design().parameters[static_cast<std::size_t>(i)].get();
        for (const Program& program : programs) {
            const float value = loadRelaxed(program.values[static_cast<std::size_t>(i)]);
            port.programValues.push_back(value);
            // A parameter slot of the design can be null; its port still exists, to keep port and
            // parameter indexes equal, and its number is 0.
            port.programNumbers.push_back(parameter ? numberOfValue(*parameter, value) : 0.0f);
        }
        // With no programs, the parameter's own default stands in, so that programNumbers[0], the
        // port's lv2:default, exists.
        if (port.programNumbers.empty()) {
            port.programValues.push_back(port.info.defaultValue);
            port.programNumbers.push_back(port.info.defaultNumber);
        }
        port.minimum = port.info.minimum;
        port.maximum = port.info.maximum;
        // With a range of 0 to 100 and a program at 120, the maximum becomes 120, which keeps the
        // default and the presets inside the declared range.
        for (float n : port.programNumbers) {
            if (n < port.minimum) port.minimum = n;
            if (n > port.maximum) port.maximum = n;
        }
        ports.controls.push_back(std::move(port));
    }
    for (std::int32_t k = 0; k < effect.programCount(); ++k) {
        char name[ProgramNameSize] = {};
        effect.getProgramNameAt(k, name, sizeof name);
        std::string shown = name;
        // Programs left at "Default" would look alike in a host's preset list; the third one
        // becomes "Default 3".
        if (shown == "Default") shown += " " + std::to_string(k + 1);
        ports.programNames.push_back(shown);
    }
    return ports;
}

// Gives a line such as "urn:morvane:effect:0000abcd in=1 out=2 Mix=percent Mode=list4". Ranges,
// defaults, units and programs are not in it, so changing those does not count as a mismatch.
std::string lv2PortSignature(const Lv2Ports& ports) {
    std::string line = lv2PluginUri(ports.uniqueId) + " in=" + std::to_string(ports.audioInputs) +
                       " out=" + std::to_string(ports.audioOutputs);
    for (const Lv2ControlPort& port : ports.controls) line += " " + port.symbol + "=" + kindToken(port.info);
    return line;
}

std::string lv2SignatureIn(const std::string& turtle) {
    const std::size_t at = turtle.find(SignatureMark);
    if (at == std::string::npos) return {};
    // sizeof counts the terminating zero, hence the 1 taken off. The first match is the right one
    // because lv2PluginTurtle writes this line ahead of the effect's own names.
    const std::size_t start = at + sizeof SignatureMark - 1;
    const std::size_t end = turtle.find('\n', start);
    return turtle.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string lv2SignatureMismatch(const std::string& written, const std::string& design) {
    const std::vector<std::string> a = tokens(written);
    const std::vector<std::string> b = tokens(design);
    if (a == b) return {};
    // An empty signature ends here. The check also protects the fixed positions 0 to 2 and the
    // subtractions of 3 below.
    if (a.size() < 3 || b.size() < 3) return "the files describe no ports of this plug-in";
    if (a[0] != b[0]) return "the plug-in is " + a[0] + " in the files but " + b[0] + " in the design";
    if (a[1] != b[1] || a[2] != b[2]) {
        return "the audio ports are " + a[1] + " " + a[2] + " in the files but " + b[1] + " " + b[2] + " in the design";
    }
    // Ports start at token 3, so i - 3 is the port's index. Only the first difference is told,
    // since one inserted parameter shifts all that follow.
    for (std::size_t i = 3; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) {
            return "port " + std::to_string(i - 3) + " is " + describeToken(a[i]) + " in the files but " +
                   describeToken(b[i]) + " in the design";
        }
    }
    // Reached only when the shorter list matches the start of the longer one, so the counts must
    // differ.
    return "the files have " + std::to_string(a.size() - 3) + " parameter ports but the design " +
           std::to_string(b.size() - 3) + " parameters";
}

// Holds only what a host needs to find the plug-in and its presets. The texts of lv2PluginTurtle
// and lv2PresetsTurtle must be saved under the names given here, `name`.ttl and presets.ttl.
std::string lv2ManifestTurtle(const Lv2Ports& ports, const std::string& name, const std::string& binary) {
    const std::string uri = "<" + lv2PluginUri(ports.uniqueId) + ">";
    std::string t;
    t += "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n";
    t += "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n";
    t += "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    t += uri + "\n    a lv2:Plugin ;\n    lv2:binary " + fileIri(binary) + " ;\n    rdfs:seeAlso " +
         fileIri(name + ".ttl") + " .\n";
    for (std::size_t k = 0; k < ports.programNames.size(); ++k) {
        t += "\n<" + lv2PresetUri(ports, k) + ">\n    a pset:Preset ;\n    lv2:appliesTo " + uri +
             " ;\n    rdfs:seeAlso " + fileIri("presets.ttl") + " .\n";
    }
    return t;
}

std::string lv2PluginTurtle(const Lv2Ports& ports, const std::string& effectName, const std::string& vendorName) {
    std::string t;
    t += "@prefix doap: <http://usefulinc.com/ns/doap#> .\n";
    t += "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n";
    t += "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n";
    t += "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n";
    t += "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n";
    t += "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n";
    t += "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    t += "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";
    t += "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n";
    t += "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";
    t += "# Written by dlx install from the design; the plug-in refuses to run when\n";
    t += "# its design no longer has the ports of this line:\n";
    t += std::string(SignatureMark) + lv2PortSignature(ports) + "\n\n";
    t += "<" + lv2PluginUri(ports.uniqueId) + ">\n    a lv2:Plugin , doap:Project ;\n";
    t += "    doap:name " + quoted(effectName) + " ;\n";
    t += "    doap:maintainer [ foaf:name " + quoted(vendorName) + " ] ;\n";
    t += "    lv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options ;\n";
    t += "    opts:supportedOption bufsz:maxBlockLength ;\n";
    t += "    lv2:extensionData state:interface ;\n";
    t += "    lv2:port";
    // Carried from the control ports into the audio ports, so the comma comes between ports even
    // when there are no controls.
    std::string separator = " ";
    for (std::size_t i = 0; i < ports.controls.size(); ++i) {
        const Lv2ControlPort& port = ports.controls[i];
        t += separator + "[\n        a lv2:InputPort , lv2:ControlPort ;\n";
        t += "        lv2:index " + std::to_string(i) + " ;\n";
        t += "        lv2:symbol \"" + port.symbol + "\" ;\n";
        t += "        lv2:name " + quoted(port.info.name) + " ;\n";
        if (port.info.list) {
            t += "        lv2:portProperty lv2:integer , lv2:enumeration ;\n";
            t += "        lv2:default " + integer(port.programNumbers[0]) + " ;\n";
            t += "        lv2:minimum " + integer(port.minimum) + " ;\n";
            t += "        lv2:maximum " + integer(port.maximum) + " ;\n";
            t += "        lv2:scalePoint";
            // The value of a scale point is the entry's position in the list, starting at 0.
            for (std::size_t k = 0; k < port.info.entries.size(); ++k) {
                const std::string& entry = port.info.entries[k];
                // A scale point needs a label; an unnamed entry gets its number.
                t += std::string(k ? " ,\n            " : " ") + "[ rdfs:label " +
                     quoted(entry.empty() ? std::to_string(k) : entry) + " ; rdf:value " + std::to_string(k) + " ]";
            }
            t += " ;\n";
        } else {
            t += "        lv2:default " + number(port.programNumbers[0]) + " ;\n";
            t += "        lv2:minimum " + number(port.minimum) + " ;\n";
            t += "        lv2:maximum " + number(port.maximum) + " ;\n";
            if (const char* unit = unitOf(port.info.unit)) t += "        units:unit " + std::string(unit) + " ;\n";
        }
        t += "    ]";
        separator = " , ";
    }
    for (int direction = 0; direction < 2; ++direction) {
        const int count = direction == 0 ? ports.audioInputs : ports.audioOutputs;
        for (int c = 0; c < count; ++c) {
            // With three controls and two inputs, the inputs get indexes 3 and 4 and the first
            // output 5.
            const std::uint32_t index = direction == 0 ? lv2AudioInputPort(ports, c) : lv2AudioOutputPort(ports, c);
            const std::string which = std::to_string(c + 1);
            t += separator + "[\n        a lv2:AudioPort , " +
                 std::string(direction == 0 ? "lv2:InputPort" : "lv2:OutputPort") + " ;\n";
            t += "        lv2:index " + std::to_string(index) + " ;\n";
            // These symbols are the ones describeLv2Ports reserves before naming parameters; a
            // change here needs the same change there.
            t += "        lv2:symbol \"" + std::string(direction == 0 ? "in_" : "out_") + which + "\" ;\n";
            t += "        lv2:name \"" + std::string(direction == 0 ? "In " : "Out ") + which + "\" ;\n    ]";
            separator = " , ";
        }
    }
    return t + " .\n";
}

std::string lv2PresetsTurtle(const Lv2Ports& ports) {
    std::string t;
    t += "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n";
    t += "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n";
    t += "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    for (std::size_t k = 0; k < ports.programNames.size(); ++k) {
        t += "\n<" + lv2PresetUri(ports, k) + ">\n    a pset:Preset ;\n";
        t += "    lv2:appliesTo <" + lv2PluginUri(ports.uniqueId) + "> ;\n";
        t += "    rdfs:label " + quoted(ports.programNames[k]);
        // The lv2:port predicate is part of the first separator, so an effect without controls
        // gets a preset with just its label and no dangling predicate.
        std::string separator = " ;\n    lv2:port ";
        for (const Lv2ControlPort& port : ports.controls) {
            // k runs over the program names, so each control must hold a number for every named
            // program.
            const float n = port.programNumbers[k];
            t += separator + "[ lv2:symbol \"" + port.symbol + "\" ; pset:value " + number(n) + " ]";
            separator = " ,\n        ";
        }
        t += " .\n";
    }
    return t;
}

}  // namespace morvane
