// Dump: the JSON of DLX bytes, by the catalogue's names where they exist,
// in the form build reads back into the same bytes where it can.
#include "dlx/design_json.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "design/design.h"
#include "design/dlx_records.h"
#include "dlx/design_json_text.h"
#include "dlx/text_codec.h"
#include "values/value_text.h"

namespace morvane::dlx {

namespace {

// The shortest decimal that reads back as the same float, as a JSON number;
// NaN and infinities as their bit pattern.
ordered_json floatValue(float v) {
    // JSON has no NaN or infinity, so such a value travels as a string of its eight hex digits,
    // and a NaN keeps its payload. Positive infinity becomes "0x7f800000". The buffer holds
    // exactly "0x", eight digits and the terminator.
    if (!std::isfinite(v)) {
        char text[11];
        std::snprintf(text, sizeof text, "0x%08x", std::bit_cast<std::uint32_t>(v));
        return text;
    }
    // to_chars finds the shortest digits for a float, and strtod turns them into the nearest
    // double. Casting 0.1f to double instead would print as 0.10000000149011612; this way the JSON
    // says 0.1.
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, v);
    *end = '\0';
    return std::strtod(text, nullptr);
}

// File texts are 8-bit, while the JSON library refuses to serialize strings that are not valid
// UTF-8, so each file text must pass through here before it goes into the document.
ordered_json text(const std::string& bytes) { return windows1252ToUtf8(bytes); }

// 0 and 1 become false and true. Another byte, say 2, stays a number so that its value is not
// lost.
ordered_json flagValue(std::uint8_t v) {
    if (v <= 1) return v == 1;
    return v;
}

std::vector<std::uint8_t> tableBytes(const DlxParameterRecord& p) {
    auto table = p.listBytes();
    return {table.begin(), table.end()};
}

}  // namespace

// The bytes are parsed afresh into records; `loaded` supplies just the display texts and the
// modules that targets are bound to. Wires are worked out before modules, because a module's raw
// links are written when the wires fail to explain them. Throws ToolError when the bytes cannot be
// read.
ordered_json dumpDesign(const std::vector<std::uint8_t>& bytes, const Design& loaded, bool* exact,
                        const DesignNotes* notes) {
    DlxDesign d;
    std::string reason;
    if (!readDlx(bytes.data(), bytes.size(), d, &reason)) throw ToolError(reason);

    // A module is named by its name where the notes give one.
    const bool named = notes && notes->moduleNames.size() == d.modules.size();
    // A wire or target end is the module's name if it has one, else its index. A name list whose
    // length differs from the module count is ignored altogether, since its names could land on
    // the wrong modules.
    const auto moduleRef = [&](std::size_t i) {
        return named && !notes->moduleNames[i].empty() ? ordered_json(notes->moduleNames[i]) : ordered_json(i);
    };
    // Comment lists may be shorter than the design; past their end a comment counts as empty.
    const auto noteAt = [](const std::vector<std::string>& list, std::size_t i) {
        return i < list.size() ? list[i] : std::string();
    };

    // ordered_json keeps insertion order, so the order of the assignments below is the order of
    // keys in the text.
    ordered_json out;
    if (notes && !notes->description.empty()) out["description"] = notes->description;
    out["effect"] = text(d.effectName);
    out["product"] = text(d.productName);
    out["vendor"] = text(d.vendorName);
    bool printable = true;
    // The id is read from its highest byte down: 0x41424344 becomes "ABCD". One byte outside 0x20
    // to 0x7E is enough to write the whole id as a number instead.
    std::string idText;
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto c = static_cast<std::uint8_t>(d.uniqueId >> shift);
        printable = printable && c >= 0x20 && c < 0x7F;
        idText += static_cast<char>(c);
    }
    if (printable)
        out["uniqueId"] = idText;
    else
        out["uniqueId"] = d.uniqueId;
    out["inputs"] = d.inputCount;
    out["outputs"] = d.outputCount;
    out["canMono"] = flagValue(d.canMono);
    out["canReplacing"] = flagValue(d.canReplacing);
    out["programs"] = d.programCount;
    out["operationWords"] = d.operationCount;
    // Written when at least one of the five is nonzero: three bytes first, then two words.
    if (d.reservedBytes[0] || d.reservedBytes[1] || d.reservedBytes[2] || d.reservedWords[0] || d.reservedWords[1]) {
        out["reserved"] = {d.reservedBytes[0], d.reservedBytes[1], d.reservedBytes[2], d.reservedWords[0],
                           d.reservedWords[1]};
    }

    // Wires: pairs of pins whose records name each other.
    const std::size_t count = d.modules.size();
    // These hold the link records that the wires alone would produce. They start as unconnected,
    // pin 255 and module 0, and are compared with the real records further down.
    std::vector<std::array<std::uint8_t, 8>> derivedPin(count), derivedModule(count);
    for (auto& a : derivedPin) a.fill(255);
    for (auto& a : derivedModule) a.fill(0);
    ordered_json wires = ordered_json::array();
    for (std::size_t i = 0; i < count; ++i) {
        const DlxModuleRecord& m = d.modules[i];
        const auto& pins = pinsOf(m.type);
        for (std::size_t s = 0; s < pins.size() && s < dlxPinCount(m.type); ++s) {
            // Starting from outputs alone lists each wire once, although both of its ends record
            // it.
            if (!pins[s].output || m.linkPin[s] == 255) continue;
            const std::size_t j = m.linkModule[s];
            const std::size_t slot = m.linkPin[s];
            // A link to a module that does not exist cannot be a wire. It stays out of the derived
            // tables and so shows up under "links".
            if (j >= count) continue;
            const auto& otherPins = pinsOf(d.modules[j].type);
            if (slot >= otherPins.size() || otherPins[slot].output) continue;
            // The far end must point back. If module 0 pin 1 links to module 2 pin 0, then module
            // 2 must hold pin 1 and module 0 in its slot 0; a one-sided link is no wire.
            if (d.modules[j].linkPin[slot] != s || d.modules[j].linkModule[slot] != i) continue;
            // Both ends are filled in, as one wire in the JSON stands for both records.
            derivedPin[i][s] = static_cast<std::uint8_t>(slot);
            derivedModule[i][s] = static_cast<std::uint8_t>(j);
            derivedPin[j][slot] = static_cast<std::uint8_t>(s);
            derivedModule[j][slot] = static_cast<std::uint8_t>(i);
            wires.push_back(ordered_json::array({ordered_json::array({moduleRef(i), pins[s].label}),
                                                 ordered_json::array({moduleRef(j), otherPins[slot].label})}));
        }
    }

    ordered_json modules = ordered_json::array();
    for (std::size_t i = 0; i < count; ++i) {
        const DlxModuleRecord& m = d.modules[i];
        ordered_json module;
        module["index"] = i;
        if (named && !notes->moduleNames[i].empty()) module["name"] = notes->moduleNames[i];
        module["type"] = typeName(m.type);
        if (notes && !noteAt(notes->moduleComments, i).empty()) module["comment"] = notes->moduleComments[i];
        module["id"] = m.id;
        if (m.rect[0] || m.rect[1] || m.rect[2] || m.rect[3])
            module["rect"] = {m.rect[0], m.rect[1], m.rect[2], m.rect[3]};
        // This type is described by its first switch and two texts; settings, other switches and
        // links are not written for it.
        if (m.type == DlxUserTextType) {
            module["switch"] = m.switches[0];
            module["text1"] = text(m.text1);
            module["text2"] = text(m.text2);
        } else {
            // Every slot the catalogue names, by its name; others by index
            // when they hold anything.
            ordered_json settings = ordered_json::object();
            ordered_json switches = ordered_json::object();
            for (int k = 0; k < 8; ++k) {
                // An unnamed setting is tested by its bits and not by its value: -0.0 equals 0 but
                // has the bits 0x80000000, and would otherwise be dropped.
                const SlotInfo* setting = slotAt(slotsOf(m.type, false), k);
                if (setting)
                    settings[setting->name] = floatValue(m.settings[k]);
                else if (std::bit_cast<std::uint32_t>(m.settings[k]) != 0)
                    settings[std::to_string(k)] = floatValue(m.settings[k]);
                const SlotInfo* sw = slotAt(slotsOf(m.type, true), k);
                const std::uint8_t v = m.switches[k];
                // A switch position beyond the named ones is written as its number, which also
                // keeps the array access in range.
                if (sw && sw->values && v < sw->valueCount)
                    switches[sw->name] = sw->values[v];
                else if (sw)
                    switches[sw->name] = v;
                else if (v != 0)
                    switches[std::to_string(k)] = v;
            }
            if (!settings.empty()) module["settings"] = settings;
            if (!switches.empty()) module["switches"] = switches;
            // One pin that differs from the derived tables makes the module list the links of all
            // its pins, as pairs of pin and module in slot order. A module whose wires explain
            // everything gets no "links" key.
            bool raw = false;
            for (unsigned s = 0; s < dlxPinCount(m.type); ++s) {
                raw = raw || m.linkPin[s] != derivedPin[i][s] || m.linkModule[s] != derivedModule[i][s];
            }
            if (raw) {
                ordered_json links = ordered_json::array();
                for (unsigned s = 0; s < dlxPinCount(m.type); ++s) links.push_back({m.linkPin[s], m.linkModule[s]});
                module["links"] = links;
            }
        }
        modules.push_back(module);
    }
    out["modules"] = modules;
    out["wires"] = wires;

    ordered_json parameters = ordered_json::array();
    for (std::size_t i = 0; i < d.parameters.size(); ++i) {
        const DlxParameterRecord& p = d.parameters[i];
        // Stays null when the loaded design has fewer parameters than the file; display text and
        // target modules are then left out.
        const Parameter* live = i < loaded.parameters.size() ? loaded.parameters[i].get() : nullptr;
        const bool list = p.mode >= 3;
        ordered_json parameter;
        parameter["index"] = i;
        parameter["name"] = text(p.name);
        if (notes && !noteAt(notes->parameterComments, i).empty()) parameter["comment"] = notes->parameterComments[i];
        if (live) parameter["display"] = windows1252ToUtf8(parameterDisplayText(*live));
        parameter["value"] = floatValue(p.value);
        // The low seven bits select the kind. When they name none, the whole byte is written, so
        // its top bit survives too.
        const int kind = p.valueKind & 0x7F;
        if (kind < KindCount) {
            parameter["kind"] = KindNames[kind];
            if (p.valueKind & Bipolar) parameter["bipolar"] = true;
        } else {
            parameter["kind"] = p.valueKind;
        }
        parameter["mode"] = p.mode;
        // A record has room for four targets, whatever its count says; a larger count is written
        // separately below.
        const std::size_t targetCount = std::min<std::size_t>(p.targetCount, 4);
        if (list) {
            // Splitting an empty text would give one empty entry, so no text is turned into no
            // entries here.
            std::vector<std::string> entries = p.entries.empty() ? std::vector<std::string>{} : splitEntries(p.entries);
            ordered_json names = ordered_json::array();
            for (const auto& e : entries) names.push_back(text(e));
            parameter["entries"] = names;
            // In a list parameter this field holds the entry count. It is written when it
            // disagrees with the names: three names and a count of 3 need no key.
            if (p.invertMask != entries.size()) parameter["entryCount"] = p.invertMask;
            // A count of 1 still takes two table columns per target.
            const std::size_t n = p.invertMask == 1 ? 2 : p.invertMask;
            // Bit 3 of the first target's index decides the table's form: 24 single bytes when
            // set, six four-byte floats when clear.
            const bool asBytes = targetCount > 0 && (p.targetIndex[0] & 8) != 0;
            const std::size_t capacity = asBytes ? 24 : 6;
            std::vector<std::uint8_t> table = tableBytes(p);
            // Three entries for two targets use 6 cells, which just fit as floats (24 bytes). Four
            // entries need 8 cells, which fit as bytes but not as floats.
            const std::size_t used = n * targetCount;
            const std::size_t usedBytes = asBytes ? used : 4 * used;
            // Nonzero bytes behind the used cells would vanish from the rows, so such a table is
            // written whole as hex.
            const bool fits =
                used <= capacity &&
                std::all_of(table.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(usedBytes, 24)),
                            table.end(), [](std::uint8_t b) { return b == 0; });
            if (fits) {
                ordered_json rows = ordered_json::array();
                for (std::size_t t = 0; t < targetCount; ++t) {
                    ordered_json row = ordered_json::array();
                    for (std::size_t e = 0; e < n; ++e) {
                        // Cells are grouped by target. With three entries, entry 2 of target 1 is
                        // cell 5, which as a float occupies bytes 20 to 23.
                        std::size_t position = t * n + e;
                        if (asBytes) {
                            row.push_back(table[position]);
                        } else {
                            // The float is assembled from its lowest byte up, independent of the
                            // machine's byte order.
                            std::uint32_t word = 0;
                            for (int b = 0; b < 4; ++b)
                                word |= static_cast<std::uint32_t>(table[4 * position + static_cast<std::size_t>(b)])
                                        << (8 * b);
                            row.push_back(floatValue(std::bit_cast<float>(word)));
                        }
                    }
                    rows.push_back(row);
                }
                parameter["table"] = rows;
            } else {
                parameter["tableHex"] = hex(table.data(), table.size());
            }
        } else {
            if (!p.entries.empty()) parameter["entries"] = text(p.entries);
            parameter["divisor"] = floatValue(p.divisor);
            parameter["offset"] = floatValue(p.offset);
            parameter["offset2"] = floatValue(p.offset2);
            parameter["offset3"] = floatValue(p.offset3);
            // The first value is tested by bits so that -0.0 is kept; the second is expected to be
            // 1.
            if (std::bit_cast<std::uint32_t>(p.reserved0) != 0 || p.reserved1 != 1.0f) {
                parameter["reserved"] = {floatValue(p.reserved0), floatValue(p.reserved1)};
            }
        }
        // The mask can be split into "invert" flags if it has no bits beyond the targets. With two
        // targets, mask 2 inverts the second; mask 4 fits neither and is written as a number.
        const bool maskPerTarget = !list && (p.invertMask >> targetCount) == 0;
        if (!list && !maskPerTarget) parameter["invertMask"] = p.invertMask;
        ordered_json targets = ordered_json::array();
        for (std::size_t t = 0; t < targetCount; ++t) {
            ordered_json target;
            const Module* bound = live ? live->targets[t] : nullptr;
            // The bound module is found by address, which gives the index to name it by. An
            // unbound target gets no "module" key.
            for (std::size_t m = 0; bound && m < loaded.modules.size(); ++m) {
                if (loaded.modules[m].get() == bound) target["module"] = moduleRef(m);
            }
            if (p.targetType[t] < ModuleTypeCount)
                target["type"] = typeName(p.targetType[t]);
            else
                target["type"] = p.targetType[t];
            target["id"] = p.targetId[t];
            // Indexes 0 to 7 are settings and 8 to 15 switches, with the slot in the low three
            // bits: 10 is switch 2. From 16 up the index is written raw.
            const int slot = p.targetIndex[t] & 7;
            const SlotInfo* slotName =
                p.targetIndex[t] < 16 ? slotAt(slotsOf(p.targetType[t], p.targetIndex[t] >= 8), slot) : nullptr;
            if (p.targetIndex[t] < 8)
                target["setting"] = slotName ? ordered_json(slotName->name) : ordered_json(slot);
            else if (p.targetIndex[t] < 16)
                target["switch"] = slotName ? ordered_json(slotName->name) : ordered_json(slot);
            else
                target["index"] = p.targetIndex[t];
            if (maskPerTarget && (p.invertMask >> t) & 1) target["invert"] = true;
            targets.push_back(target);
        }
        parameter["targets"] = targets;
        if (p.targetCount > 4) parameter["targetCount"] = p.targetCount;
        // Unused target slots may still hold data; if one does, all of them are written so that
        // the bytes can be restored.
        bool spare = false;
        for (std::size_t t = targetCount; t < 4; ++t)
            spare = spare || p.targetType[t] || p.targetId[t] || p.targetIndex[t];
        if (spare) {
            ordered_json triples = ordered_json::array();
            for (std::size_t t = targetCount; t < 4; ++t)
                triples.push_back({p.targetType[t], p.targetId[t], p.targetIndex[t]});
            parameter["spareTargets"] = triples;
        }
        parameters.push_back(parameter);
    }
    out["parameters"] = parameters;
    if (!d.trailing.empty()) out["trailing"] = hex(d.trailing.data(), d.trailing.size());

    // The proof is a real rebuild from the JSON text, with the design rules off so that an unusual
    // but readable file is not refused. A ToolError, SchemaError included, counts as not exact.
    // Passing null skips this work.
    if (exact) {
        try {
            *exact = buildDesign(json::parse(out.dump()), false).bytes == bytes;
        } catch (const ToolError&) {
            *exact = false;
        }
    }
    return out;
}

}  // namespace morvane::dlx
