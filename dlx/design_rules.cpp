/*
 * Checks a loaded design for choices the plug-in accepts but does not honour as written, and
 * returns them as warnings. designWarnings builds a short-lived Rules object over the design, the
 * module names and the optional JSON, then calls run(), whose passes read the design independently
 * and append to one shared list through warn(). Without the JSON, the pass over typed texts does
 * nothing and a wire warning points at its module instead of the wire. Setting and switch slots
 * share one index throughout: 0..7 is a setting, 8..15 a switch. typedUnitProblem stands outside
 * the class because it needs only a value kind and a text.
 */
#include "dlx/design_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "design/design.h"
#include "dlx/design_json_text.h"
#include "dlx/text_codec.h"
#include "network/module_catalogue.h"
#include "values/value_text.h"

namespace morvane::dlx {

namespace {

// What the Delay keeps its time within when a parameter sets it.
constexpr float DelayTimeLow = 0.01f;
constexpr float DelayTimeHigh = 0.99f;
// The line the DelayTime kind's display assumes: v x 8000 ms on a mono chain.
constexpr float DisplayedLineMs = 4000.0f;

// Six significant digits without trailing zeros: 4000.0 prints as "4000", 0.0498866 in full, and
// 1234567 as "1.23457e+06".
std::string number(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", x);
    return text;
}

std::string ms(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", x);
    return text;
}

// Escapes a name for use as one step of a JSON pointer, where "/" separates steps and "~" starts
// an escape. Each character is translated once from the original, so the "~" of a new "~1" is not
// escaped again: "a/b~" becomes "a~1b~0".
std::string pointerKey(const std::string& key) {
    std::string out;
    for (char c : key) out += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    return out;
}

// A file value this close to what the parameter sends is the same choice
// (the text "1100" gives 0.0498866 for a cutoff written as 0.05).
bool near(float a, float b) { return !(std::fabs(a - b) > 1e-3f && std::fabs(a - b) > 0.01f * std::fabs(b)); }

// One pass of all the rules over one design. The rules share only out_ and none reads another's
// result, so one can be added or moved without touching the rest. An object serves for a single
// run().
class Rules {
public:
    Rules(const Design& design, const std::vector<std::string>& names, const nlohmann::json* document)
        : design_(design), names_(names), document_(document) {}

    // The order of the calls is the order of the warnings in the result. The list is moved out at
    // the end, so out_ holds nothing to rely on afterwards.
    std::vector<DesignWarning> run() {
        wireKinds();
        parameters();
        settingRanges();
        unreached();
        silentOutInputs();
        typedTexts();
        return std::move(out_);
    }

private:
    // Finds a module by its address, since pins and parameter targets hold pointers while labels
    // and paths need the index. A module that is not in the design gives modules.size(), which
    // wireKinds tests for before using the result.
    std::size_t indexOf(const Module* module) const {
        for (std::size_t i = 0; i < design_.modules.size(); ++i) {
            if (design_.modules[i].get() == module) return i;
        }
        return design_.modules.size();
    }

    // The name list may be shorter than the module list or hold empty names; the label then
    // carries only the index and type. An empty module slot shows "?" as its type.
    std::string moduleLabel(std::size_t i) const {
        const Module* module = design_.module(i);
        std::string who = "module " + std::to_string(i) + " (";
        if (i < names_.size() && !names_[i].empty()) who += "\"" + names_[i] + "\", ";
        return who + (module ? typeName(module->type) : std::string("?")) + ")";
    }

    // Parameter names are held in Windows-1252 and the warnings are UTF-8, hence the conversion.
    // An empty parameter slot gets an empty name.
    std::string parameterLabel(std::size_t p) const {
        return "parameter " + std::to_string(p) + " (\"" +
               windows1252ToUtf8(design_.parameters[p] ? design_.parameters[p]->name : "") + "\")";
    }

    // The JSON key a setting or switch has: its catalogue name, else its slot.
    std::string slotPath(std::size_t module, int index) const {
        // The index covers both kinds of slot: index 10 is a switch, and 10 & 7 makes it slot 2.
        // Only a catalogue name needs escaping, as a slot number has no special characters.
        const Module* m = design_.module(module);
        const bool isSwitch = index >= 8;
        const int slot = index & 7;
        const SlotInfo* info = m ? slotAt(slotsOf(m->type, isSwitch), slot) : nullptr;
        return "/modules/" + std::to_string(module) + (isSwitch ? "/switches/" : "/settings/") +
               (info ? pointerKey(info->name) : std::to_string(slot));
    }

    // The same lookup as slotPath, but worded for a reader: without a catalogue entry, index 10
    // reads "switch 2" and index 3 "setting 3".
    std::string slotName(std::size_t module, int index) const {
        const Module* m = design_.module(module);
        const SlotInfo* info = m ? slotAt(slotsOf(m->type, index >= 8), index & 7) : nullptr;
        return info ? std::string(info->name) : std::string(index >= 8 ? "switch " : "setting ") +
                                                    std::to_string(index & 7);
    }

    void warn(std::string path, std::string subject, std::string problem, std::string instead) {
        out_.push_back({std::move(path), std::move(subject), std::move(problem), std::move(instead)});
    }

    // Where the JSON lists the wire from output `slot` of module `from`, when
    // it does; else the module's own path.
    std::string wirePath(std::size_t from, int slot) const {
        // The document comes as written by a user, so each level's type is tested before it is
        // read. A wire that is not a pair of [module, pin] ends is passed over instead of raising
        // an exception.
        if (document_ && document_->is_object() && document_->contains("wires") && (*document_)["wires"].is_array()) {
            const auto& wires = (*document_)["wires"];
            const Module* m = design_.module(from);
            const std::string label = m ? pinsOf(m->type)[static_cast<std::size_t>(slot)].label : std::string();
            for (std::size_t w = 0; w < wires.size(); ++w) {
                const auto& wire = wires[w];
                if (!wire.is_array() || wire.size() != 2) continue;
                // The file may list either end of a wire first, so both are compared with the
                // output. The first wire that has a matching end gives the path.
                for (std::size_t e = 0; e < 2; ++e) {
                    const auto& end = wire[e];
                    if (!end.is_array() || end.size() != 2 || !end[1].is_string()) continue;
                    bool module = false;
                    // An end names its module by index or by name. A negative or fractional number
                    // is not unsigned in nlohmann::json, so it matches nothing.
                    if (end[0].is_number_unsigned()) module = end[0].get<std::size_t>() == from;
                    if (end[0].is_string()) module = from < names_.size() && end[0].get<std::string>() == names_[from];
                    const std::string pin = end[1].get<std::string>();
                    // A pin may be written as its label, as a variant that squeeze makes equal to
                    // the label, or as its slot number in a string, such as "3".
                    if (module && (pin == label || squeeze(pin) == squeeze(label) || pin == std::to_string(slot)))
                        return "/wires/" + std::to_string(w);
                }
            }
        }
        return "/modules/" + std::to_string(from);
    }

    // Needs a module that exists and a slot that has a pin, because neither pointer is tested
    // here. wireKinds has checked both ends before it calls.
    std::string pinText(std::size_t module, int slot) const {
        const Pin* pin = design_.module(module)->pin(slot);
        const bool audio = pin->kind == PinKind::AudioIn || pin->kind == PinKind::AudioOut;
        const bool output = pin->kind == PinKind::AudioOut || pin->kind == PinKind::ControlOut;
        return std::string(audio ? "audio " : "control ") + (output ? "output" : "input") + " \"" +
               pinsOf(design_.module(module)->type)[static_cast<std::size_t>(slot)].label + "\" of " +
               moduleLabel(module);
    }

    // An audio output into a control input or the reverse: the plug-in
    // passes the value as it is, in the other range.
    void wireKinds() {
        const auto isAudio = [](PinKind k) { return k == PinKind::AudioIn || k == PinKind::AudioOut; };
        for (std::size_t i = 0; i < design_.modules.size(); ++i) {
            const Module* m = design_.module(i);
            if (!m) continue;
            for (int s = 0; s < 8; ++s) {
                const Pin* pin = m->pin(s);
                if (!pin || !pin->link) continue;
                // Wires are followed from their output end only, so a wire linked from both pins
                // is reported once.
                if (pin->kind != PinKind::AudioOut && pin->kind != PinKind::ControlOut) continue;
                const Pin* other = pin->link;
                if (other->kind == PinKind::AudioOut || other->kind == PinKind::ControlOut) continue;
                if (isAudio(pin->kind) == isAudio(other->kind)) continue;
                const std::size_t j = indexOf(other->owner);
                // A pin does not tell its own slot, so the slot is found by comparing addresses
                // with the owner's eight pins. Without a match slot ends at 8, and the wire is
                // skipped below.
                int slot = 0;
                while (slot < 8 && other->owner->pin(slot) != other) ++slot;
                if (j >= design_.modules.size() || slot >= 8) continue;
                warn(wirePath(i, s), pinText(i, s) + " feeds " + pinText(j, slot),
                     isAudio(pin->kind) ? "an audio signal (-1..1) drives a control input (0..1)"
                                        : "a control signal (0..1) feeds an audio input (-1..1)",
                     "the plug-in passes the values across unchanged");
            }
        }
    }

    // What parameter `p` sends to target `t` for the host value `x`, as the
    // routing does it.
    static float routed(const Parameter& p, int t, float x) {
        // Inversion has one bit per target and comes before the scaling. With x = 0.25, the bit
        // set, divisor 2 and offset 0.1 the base is 0.75 / 2 + 0.1 = 0.475. Targets 1 and 2 then
        // add offset2 or offset3; targets 0 and 3 take the base as it is.
        const bool inverted = (p.invertMask >> t) & 1;
        const float base = (inverted ? 1.0f - x : x) / p.divisor + p.offset;
        return t == 1 ? p.offset2 + base : t == 2 ? p.offset3 + base : base;
    }

    // The display text is made from a parameter's own value, so a copy is given the value to try
    // and the design stays as it was.
    static std::string displayAt(const Parameter& p, float x) {
        Parameter probe = p;
        probe.value = x;
        return windows1252ToUtf8(parameterDisplayText(probe));
    }

    void parameters() {
        for (std::size_t p = 0; p < design_.parameters.size(); ++p) {
            const Parameter* parameter = design_.parameters[p].get();
            if (!parameter) continue;
            // Checked once per parameter, outside the target loop, because the display does not
            // depend on the targets. A list shows entries and not a scaled number, so it is left
            // out.
            if (!parameter->isList()) divisorAndOffset(p, *parameter);
            // Cut to 4 here and in drivenByParameter alike, so that both look at the same targets
            // whatever count the design holds.
            const int count = std::min<int>(parameter->targetCount, 4);
            for (int t = 0; t < count; ++t) {
                const Module* target = parameter->targets[t];
                // Indexes 0..15 cover eight settings and eight switches. overwrittenSetting
                // subtracts 8 from a switch index and reads the array with it, so a larger index
                // has to stop here.
                if (!target || parameter->targetIndex[t] > 15) continue;
                overwrittenSetting(p, *parameter, t, indexOf(target));
                if (!parameter->isList() && (parameter->valueKind & 0x7F) == DelayTime &&
                    target->type == static_cast<std::int8_t>(ModuleType::Delay) && parameter->targetIndex[t] == 0) {
                    delayTimeDisplay(p, *parameter, t, indexOf(target));
                }
            }
        }
    }

    // Typed text sets the value itself; the display shows it through the
    // divisor and offset, so the two disagree.
    void divisorAndOffset(std::size_t p, const Parameter& parameter) {
        // With divisor 1 and offset 0 the display equals the value, and typed and shown text
        // agree. With divisor 2 and offset 0, the text for value 1 is stored as 1 but displayed as
        // the text for 0.5.
        if (parameter.divisor == 1.0f && parameter.offset == 0.0f) return;
        const std::uint8_t kind = parameter.valueKind & 0x7F;
        if (kind > Times8) return;
        const std::string typed = formatValue(1.0f, kind);
        warn("/parameters/" + std::to_string(p), parameterLabel(p),
             "its display shows value / " + number(parameter.divisor) + " + " + number(parameter.offset) +
                 ", but typed text sets the value itself",
             "typing \"" + windows1252ToUtf8(typed) + "\" shows \"" + displayAt(parameter, 1.0f) +
                 "\"; the host's slider runs from \"" + displayAt(parameter, 0.0f) + "\" to \"" +
                 displayAt(parameter, 1.0f) + "\"");
    }

    // The module setting the file gives is replaced by the parameter's value
    // as soon as the plug-in loads.
    void overwrittenSetting(std::size_t p, const Parameter& parameter, int t, std::size_t module) {
        const Module* target = design_.module(module);
        const int index = parameter.targetIndex[t];
        float sent = 0.0f;
        if (parameter.isList()) {
            // A list holds one block of n values for each target, one value per entry, and a list
            // with a single entry still uses blocks of two. With 3 entries, entry 2 of target 1 is
            // at 1 * 3 + 2 = 5.
            const int n = parameter.entryCount() == 1 ? 2 : parameter.entryCount();
            if (n == 0) return;
            const int k = listEntryIndex(parameter);
            const int position = t * n + k;
            // Bit 3 of the first target's index, set for switch indexes 8..15, decides for the
            // whole list whether its values are bytes or floats. The limits are 24 bytes or 6
            // floats; a position past them has no value to compare, so nothing is reported.
            const bool bytes = (parameter.targetIndex[0] & 0x08) != 0;
            if (bytes ? position >= 24 : position >= 6) return;
            sent = bytes ? static_cast<float>(parameter.listBytes[position]) : parameter.listFloats[position];
        } else {
            sent = routed(parameter, t, parameter.value);
        }
        float file = 0.0f;
        float lands = sent;
        std::string shown;
        if (index >= 8) {
            file = target->switches[index - 8];
            // A switch holds a whole number in a byte, so 2.7 lands as 2 and 300 as 255. The clamp
            // must come before the cast, because converting a float outside the byte's range is
            // undefined in C++.
            lands = static_cast<float>(static_cast<std::uint8_t>(std::clamp(sent, 0.0f, 255.0f)));
        } else {
            file = target->settings[index];
            // The Delay's time is the exception: its own limits apply to the value sent, not to
            // the result of clampSettingBits, so a parameter sending 0 lands at 0.01.
            lands = clampSettingBits(sent);
            if (target->type == static_cast<std::int8_t>(ModuleType::Delay) && index == 0)
                lands = std::clamp(sent, DelayTimeLow, DelayTimeHigh);
        }
        // What counts is the value that lands, not the one sent. A difference up to 0.001 or 1 %
        // of the landed value, whichever is wider, is accepted: 100 in the file against 100.5
        // gives no warning, 100 against 102 does.
        if (near(file, lands)) return;
        warn(slotPath(module, index), moduleLabel(module),
             slotName(module, index) + " " + number(file) + " is overwritten by " + parameterLabel(p),
             "the plug-in uses " + number(lands) + " (the parameter at \"" +
                 windows1252ToUtf8(parameterDisplayText(parameter)) + "\") from the moment it loads");
    }

    // The DelayTime kind shows v x 8000 ms: true only for a 4000 ms line on a
    // mono chain, and only within the times the Delay keeps to.
    void delayTimeDisplay(std::size_t p, const Parameter& parameter, int t, std::size_t module) {
        const Module* delay = design_.module(module);
        const float line = std::trunc(delay->settings[7]);
        // Written as a negated test so that a NaN line is turned away as well as a negative one.
        if (!(line >= 0.0f)) return;  // no line at all: the range rule says so
        // The echo time follows from the routed value after the Delay's limits: 0.5 on a 2000 ms
        // line gives 0.5 * 2 * 2000 = 2000 ms. The line is captured already truncated to whole
        // milliseconds.
        auto trueMs = [&](float x) {
            return static_cast<double>(std::clamp(routed(parameter, t, x), DelayTimeLow, DelayTimeHigh)) * 2.0 * line;
        };
        // The display works from divisor and offset alone, without inversion or the second and
        // third offsets. For the same 0.5 it shows 0.5 * 8000 = 4000 ms whatever the line.
        auto shownMs = [&](float x) { return static_cast<double>(x / parameter.divisor + parameter.offset) * 8000.0; };
        bool untrue = false;
        // Both ends of the slider and the current value are compared, as the limits may bite only
        // at an end: on a 4000 ms line, with divisor 1 and no offsets or inversion, 0 shows 0 ms
        // but echoes after 0.01 * 8000 = 80 ms. The margin of 0.05 is half the last digit that
        // ms() prints.
        for (const float x : {0.0f, 1.0f, parameter.value}) untrue = untrue || std::fabs(trueMs(x) - shownMs(x)) >= 0.05;
        if (!untrue) return;
        // An inverted parameter has its longest time at 0, so the ends are sorted before they are
        // printed as a range.
        const double low = std::min(trueMs(0.0f), trueMs(1.0f));
        const double high = std::max(trueMs(0.0f), trueMs(1.0f));
        std::string problem = "shows " + displayAt(parameter, 0.0f) + " to " + displayAt(parameter, 1.0f) +
                              " (now " + displayAt(parameter, parameter.value) + ")";
        const std::string why = line != DisplayedLineMs
                                    ? "its line is " + number(line) + " ms, not the 4000 ms the display assumes"
                                    : "the Delay keeps its time within 0.01..0.99 of its 4000 ms line";
        warn("/parameters/" + std::to_string(p) + "/targets/" + std::to_string(t),
             parameterLabel(p) + " on " + moduleLabel(module),
             problem + ", but " + why,
             "the plug-in echoes " + ms(low) + " to " + ms(high) + " (now " + ms(trueMs(parameter.value)) +
                 ") on a mono chain, half that on a stereo one; the host shows the parameter's text");
    }

    // "0..1 (...)" or "0.01..0.99 (...)": the range a catalogue entry gives,
    // when it starts with one.
    static bool rangeOf(const char* text, double& low, double& high) {
        // Cutting at the dots before parsing matters: strtod on the whole of "0..1" would take
        // "0." and leave ".1". The part before the dots must be a number and nothing else, while
        // the part after may run on into a remark. low and high may have been written even when
        // the result is false.
        const std::string range(text);
        const std::size_t dots = range.find("..");
        if (dots == std::string::npos || dots == 0) return false;
        const std::string first = range.substr(0, dots);
        char* end = nullptr;
        low = std::strtod(first.c_str(), &end);
        if (*end != '\0') return false;
        const char* rest = text + dots + 2;
        high = std::strtod(rest, &end);
        return end != rest;
    }

    // Takes the shared index, so a setting is asked for as 0..7 and a switch as 8..15. A parameter
    // counts whatever value it sends, even one equal to the file's.
    bool drivenByParameter(const Module* module, int index) const {
        for (const auto& parameter : design_.parameters) {
            if (!parameter) continue;
            for (int t = 0; t < std::min<int>(parameter->targetCount, 4); ++t) {
                if (parameter->targets[t] == module && parameter->targetIndex[t] == index) return true;
            }
        }
        return false;
    }

    void settingRanges() {
        for (std::size_t i = 0; i < design_.modules.size(); ++i) {
            const Module* m = design_.module(i);
            if (!m) continue;
            const SlotList& list = slotsOf(m->type, false);
            for (int k = 0; k < list.count; ++k) {
                const SlotInfo& slot = list.items[k];
                const float value = m->settings[slot.slot];
                // A driven setting does not keep the file's value, so its range says nothing about
                // what is heard.
                if (drivenByParameter(m, slot.slot)) continue;  // the overwrite says more
                const bool delay = m->type == static_cast<std::int8_t>(ModuleType::Delay);
                // Setting 7 is the line's length, and its fraction is dropped: 0.6 makes a line of
                // 0 ms. From 1 up there is a line to work with, so it is judged by this rule alone
                // and not by the catalogue range.
                if (delay && slot.slot == 7) {
                    if (value >= 1.0f) continue;
                    warn(slotPath(i, slot.slot), moduleLabel(i),
                         "max-time " + number(value) + " gives " + (value >= 0.0f ? "a line of 0 ms" : "no line"),
                         value >= 0.0f ? "the plug-in delays every sample by one frame, whatever the time"
                                       : "the plug-in makes no line: the Delay passes only its dry input, if any");
                    continue;
                }
                double low = 0.0;
                double high = 0.0;
                // A catalogue entry whose text does not start with a numeric range sets no limits,
                // so its slot is not checked.
                if (!rangeOf(slot.range, low, high)) continue;
                // Both limits belong to the range. A NaN fails both comparisons and is therefore
                // reported.
                if (value >= low && value <= high) continue;
                std::string instead = "the plug-in uses " + number(value) + " as it is (a parameter could set only " +
                                      number(low) + ".." + number(high) + ")";
                if (delay && slot.slot == 0)
                    instead = "the plug-in keeps the time within 0..1 of the line (0 delays by the whole line)";
                warn(slotPath(i, slot.slot), moduleLabel(i),
                     slot.name + std::string(" ") + number(value) + " is outside its range " + number(low) + ".." +
                         number(high),
                     instead);
            }
        }
    }

    // A module the compiler placed no operation for never runs.
    void unreached() {
        std::set<const Module*> placed;
        // Each triple takes three operations, so a count of 9 means the first 3 triples are in
        // use; those after them are not looked at. A negative count is raised to 0 first, since as
        // an unsigned size it would become enormous.
        const auto used = static_cast<std::size_t>(std::max(design_.registers.operationCount, 0)) / 3;
        for (std::size_t t = 0; t < used && t < design_.operations.triples.size(); ++t) {
            placed.insert(design_.operations.triples[t].module);
        }
        for (std::size_t i = 0; i < design_.modules.size(); ++i) {
            const Module* m = design_.module(i);
            if (!m || placed.count(m)) continue;
            const auto type = static_cast<ModuleType>(m->type);
            // IN and OUT run outside the list; a User Text and a VU Meter never run.
            if (type == ModuleType::In || type == ModuleType::Out || type == ModuleType::UserText ||
                type == ModuleType::VuMeter)
                continue;
            warn("/modules/" + std::to_string(i), moduleLabel(i),
                 "no wire from IN or from a free-running source reaches it", "the plug-in never runs it");
        }
    }

    void silentOutInputs() {
        // OUT is looked for at index 1 only; a design with another type there, or none, gets no
        // warnings from this rule.
        const Module* out = design_.module(1);
        if (!out || out->type != static_cast<std::int8_t>(ModuleType::Out)) return;
        for (int k = 0; k < 8; ++k) {
            const Pin* pin = out->pin(k);
            // Input k has its level in setting k, so one number serves for pin, setting and
            // parameter target. A level that a parameter drives is left out, because it need not
            // stay at 0. The warning counts inputs from 1, so k = 0 is input "1".
            if (!pin || !pin->link || out->settings[k] != 0.0f || drivenByParameter(out, k)) continue;
            warn(slotPath(1, k), moduleLabel(1),
                 "input \"" + std::to_string(k + 1) + "\" is wired but its level is 0",
                 "the plug-in multiplies it by 0: nothing of it reaches the output (0.25 is unity)");
        }
    }

    // Parameter values and program values given as text are typed into the
    // plug-in: a clamp or a wrong unit there is silent.
    void typedText(const std::string& path, const std::string& subject, const Parameter& parameter,
                   const std::string& text) {
        // An entry's name is a proper value for a list and ends the check. Other text goes on to
        // be examined as a number.
        if (parameter.isList()) {
            if (entryByName(splitEntries(parameter.entries), text)) return;
        }
        const auto bytes = utf8ToWindows1252(text);
        if (!bytes) return;
        // Does not return: a text with a foreign unit may also be out of range and then gets both
        // warnings.
        if (auto problem = typedUnitProblem(parameter.valueKind, *bytes)) {
            warn(path, subject, "\"" + text + "\": " + *problem, "the plug-in reads the number in its own unit");
        }
        float stored = 0.0f;
        float typed = 0.0f;
        {
            // A text that does not parse is refused by the build already.
            const bool parses = parseNumber(bytes->c_str(), typed);
            if (!parses) return;
        }
        // parseValue shows a box only on text that is no number: not here.
        if (!parseValue(bytes->c_str(), parameter.valueKind, stored)) return;
        // Only a result at 0, 1 or -1 is examined as a possible clamp. Anything else is taken as
        // stored without one.
        if (stored != 0.0f && stored != 1.0f && stored != -1.0f) return;
        float shown = 0.0f;
        // The stored value is turned back into display text and read again, which puts it in the
        // unit the user typed. If 150 is stored as 1 and that displays as 100, the two differ by
        // 50 and the text is reported. A display that is not a number cannot be compared and ends
        // the check.
        if (!parseNumber(formatValue(stored, parameter.valueKind & 0x7F).c_str(), shown)) return;
        // The margin grows with the shown number, 0.1 at 100, but does not go below 0.001, so that
        // a shown 0 still allows for rounding.
        if (std::fabs(typed - shown) <= 1e-3f * std::max(1.0f, std::fabs(shown))) return;
        const std::uint8_t kind = parameter.valueKind & 0x7F;
        // The kind is tested against KindCount before it indexes KindNames; an unlisted one leaves
        // the name empty.
        warn(path, subject,
             "\"" + text + "\" is outside what a " + (kind < KindCount ? KindNames[kind] : "") +
                 " parameter holds",
             "the plug-in clamps it to " + windows1252ToUtf8(formatValue(stored, kind)));
    }

    // Compares in Windows-1252, the encoding the design keeps its names in. A name that cannot be
    // encoded finds nothing, and of several parameters with the same name the first is returned.
    const Parameter* parameterNamed(const std::string& name) const {
        const auto bytes = utf8ToWindows1252(name);
        for (const auto& p : design_.parameters) {
            if (p && bytes && *bytes == p->name) return p.get();
        }
        return nullptr;
    }

    void typedTexts() {
        if (!document_ || !document_->is_object()) return;
        if (auto it = document_->find("parameters"); it != document_->end() && it->is_array()) {
            // Entries belong together by position, so the loop stops at the shorter of the two
            // lists. Only values written as strings are checked here; numbers are not typed text.
            for (std::size_t p = 0; p < it->size() && p < design_.parameters.size(); ++p) {
                const auto& value = (*it)[p];
                if (!value.is_object() || !value.contains("value") || !value["value"].is_string()) continue;
                if (!design_.parameters[p]) continue;
                typedText("/parameters/" + std::to_string(p) + "/value", parameterLabel(p), *design_.parameters[p],
                          value["value"].get<std::string>());
            }
        }
        if (auto it = document_->find("programs"); it != document_->end() && it->is_array()) {
            for (std::size_t k = 0; k < it->size(); ++k) {
                const auto& program = (*it)[k];
                if (!program.is_object() || !program.contains("values") || !program["values"].is_object()) continue;
                // A program's values are keyed by parameter name, unlike the positional list
                // above. A name no parameter has is passed over.
                for (const auto& item : program["values"].items()) {
                    if (!item.value().is_string()) continue;
                    const Parameter* parameter = parameterNamed(item.key());
                    if (!parameter) continue;
                    typedText("/programs/" + std::to_string(k) + "/values/" + pointerKey(item.key()),
                              "program " + std::to_string(k) + ", parameter \"" + item.key() + "\"", *parameter,
                              item.value().get<std::string>());
                }
            }
        }
    }

    // The design and names are held by reference and the document by pointer, so all three must
    // outlive the object. The document may be null; the code that reads it tests for that first.
    const Design& design_;
    const std::vector<std::string>& names_;
    const nlohmann::json* document_;
    std::vector<DesignWarning> out_;
};

}  // namespace

// An empty path is written as "/", so the line keeps its shape. Without an "instead" part the line
// ends after the problem, with no stray semicolon.
std::string DesignWarning::text() const {
    std::string line = (path.empty() ? std::string("/") : path) + ": " + subject + ": " + problem;
    if (!instead.empty()) line += "; " + instead;
    return line;
}

// The Rules object lives only for this expression. The warnings own their strings, so the result
// stays valid after the design, names and document are gone.
std::vector<DesignWarning> designWarnings(const Design& design, const std::vector<std::string>& moduleNames,
                                          const nlohmann::json* document) {
    return Rules(design, moduleNames, document).run();
}

std::optional<std::string> typedUnitProblem(std::uint8_t kind, const std::string& text) {
    // The number as parseNumber reads it, then what follows.
    std::size_t i = 0;
    auto blanks = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    blanks();
    // One minus and then one plus are accepted, in that order, with blanks before and after them.
    // start is set behind them, so numberText has no sign.
    if (i < text.size() && text[i] == '-') ++i;
    if (i < text.size() && text[i] == '+') ++i;
    blanks();
    const std::size_t start = i;
    // The cast is needed because text is in Windows-1252: bytes above 127 can be negative as char,
    // which std::isdigit must not be given. Points and commas are both taken as part of the
    // number.
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.' || text[i] == ','))
        ++i;
    if (i == start) return std::nullopt;  // no number: the plug-in refuses it
    const std::string numberText = text.substr(start, i - start);
    // Whatever follows the number counts as its unit, lowered to match the lists below: "5 kHz"
    // leaves "khz", which a Frequency does not have, so the warning says it is read as 5 hz.
    const std::string unit = lower(trim(text.substr(i)));
    const std::uint8_t k = kind & 0x7F;
    std::vector<std::string> units;
    switch (k) {
    case Percent:
        units = {"%"};
        break;
    case Attenuation:
    case Gain:
        units = {"db"};
        break;
    case Frequency:
    case Rate:
        units = {"hz"};
        break;
    case Milliseconds:
        units = {"ms", "msec", "msec."};
        break;
    case DelayTime:
        units = {"ms"};
        break;
    default:
        break;  // Plain, Times8: no unit
    }
    // The first unit of a list is the one named in messages; the others are only accepted
    // spellings.
    const std::string own = units.empty() ? std::string() : units.front();
    // A missing unit is fine for any kind. A kind without units has an empty list, so any unit at
    // all is reported for it.
    if (!unit.empty() && std::find(units.begin(), units.end(), unit) == units.end()) {
        return "the unit \"" + unit + "\" is not this parameter's" + (own.empty() ? " (it has none)" : " (" + own + ")") +
               ": it is read as " + trim(text.substr(0, i)) + (own.empty() ? "" : " " + own);
    }
    // Only a bare number is doubtful: "0.6 %" states its unit and passes. "0,6" is changed to
    // "0.6" so that strtod reads past the comma, and the advice is to type 60. Exactly 0 and 1 are
    // let through.
    if (k == Percent && unit.empty()) {
        std::string dotted = numberText;
        std::replace(dotted.begin(), dotted.end(), ',', '.');
        const double n = std::strtod(dotted.c_str(), nullptr);
        if (n > 0.0 && n < 1.0) {
            return "a percent parameter reads it as " + dotted + " %; for " + number(n * 100.0) + " % type \"" +
                   number(n * 100.0) + "\"";
        }
    }
    return std::nullopt;
}

}  // namespace morvane::dlx
