/*
 * Turns the module catalogue into a reference, either aligned text for a terminal or Markdown
 * tables. runModules chooses among four builders by whether a type was named and whether Markdown
 * was asked for; each returns its whole text as one string, which is then written in a single
 * call. A named type first goes through moduleTypeByName, because moduleText and moduleMarkdown
 * dereference the catalogue entry without testing it and so need a code that has one. Both forms
 * take pin kinds and switch positions from the same helpers, so they word them alike.
 */
#include "dlx/module_reference.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "dlx/tool_error.h"
#include "network/module_catalogue.h"

namespace morvane::dlx {

namespace {

// A value outside the four kinds gives an empty string.
const char* kindText(PinKind kind) {
    switch (kind) {
    case PinKind::AudioIn:
        return "audio in";
    case PinKind::AudioOut:
        return "audio out";
    case PinKind::ControlIn:
        return "control in";
    case PinKind::ControlOut:
        return "control out";
    }
    return "";
}

// Keeps only letters and digits, in lower case: "Env.Fol." becomes "envfol". Both sides of a name
// comparison go through it.
std::string squeeze(const std::string& text) {
    std::string out;
    // The characters are read as unsigned char because std::isalnum and std::tolower are undefined
    // for negative values, which a plain char above 127 may be.
    for (unsigned char c : text) {
        if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
    }
    return out;
}

std::string pad(std::string text, std::size_t width) {
    // Longer text is returned whole, never cut. The test also keeps the unsigned subtraction from
    // wrapping round.
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// A switch's positions: "low-pass (0), high-pass (1), ..." or its range.
std::string positions(const SlotInfo& slot) {
    // A slot without named positions falls back to its range text. Otherwise the index in `values`
    // is the number a design stores for that position.
    if (!slot.values) return slot.range;
    std::string out;
    for (int v = 0; v < slot.valueCount; ++v) {
        out += std::string(v ? ", " : "") + slot.values[v] + " (" + std::to_string(v) + ")";
    }
    return out;
}

std::size_t nameWidth(const SlotList& list) {
    std::size_t width = 0;
    for (int i = 0; i < list.count; ++i) width = std::max(width, std::string(list.items[i].name).size());
    return width;
}

// The heading also shows how the slots are written in a design's JSON, for example: Settings
// ("settings": {"name": value}).
void slotsText(std::string& out, const char* title, const char* key, const SlotList& list, bool switches) {
    if (list.count == 0) return;
    out += std::string("\n") + title + " (\"" + key + "\": {\"name\": " + (switches ? "position" : "value") + "})\n";
    const std::size_t width = nameWidth(list);
    for (int i = 0; i < list.count; ++i) {
        const SlotInfo& slot = list.items[i];
        out += "  " + std::to_string(slot.slot) + "  " + pad(slot.name, width) + "  " +
               (switches ? positions(slot) : std::string(slot.range)) + "\n";
        // Five spaces stand for the indent of two, a one-digit slot number and the gap of two, so
        // the description starts under the range text above it.
        out += "     " + std::string(width, ' ') + "  " + slot.description + "\n";
    }
}

// A bare "|" would end the table cell, and "*" or "_" could start emphasis: "a|b_c" becomes
// "a\|b\_c".
std::string escapeCell(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '|')
            out += "\\|";
        else if (c == '*' || c == '_')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out;
}

void slotsMarkdown(std::string& out, const char* title, const SlotList& list, bool switches) {
    if (list.count == 0) return;
    out += std::string("\n") + title + ":\n\n";
    out += switches ? "| slot | name | positions | what it does |\n|---|---|---|---|\n"
                    : "| slot | name | unit and range | what it does |\n|---|---|---|---|\n";
    for (int i = 0; i < list.count; ++i) {
        const SlotInfo& slot = list.items[i];
        std::string range = switches ? positions(slot) : std::string(slot.range);
        // The name stands in a code span, where a backslash before "_" would be shown as it is, so
        // it is not escaped like the other cells.
        out += "| " + std::to_string(slot.slot) + " | `" + slot.name + "` | " + escapeCell(range) + " | " +
               escapeCell(slot.description) + " |\n";
    }
}

}  // namespace

int moduleTypeByName(const std::string& text) {
    int code = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    // The number must be the whole text: for "12x" `end` stops at the x and the text is tried as a
    // name instead. So is a number without a catalogue entry, which then ends in the error below.
    if (error == std::errc() && end == text.data() + text.size() && moduleTypeInfo(code)) return code;
    for (int c = 0; c < ModuleTypeCount; ++c) {
        if (!text.empty() && squeeze(text) == squeeze(moduleTypeInfo(c)->name)) return c;
    }
    std::string names;
    for (int c = 0; c < ModuleTypeCount; ++c) names += std::string(c ? ", " : "") + moduleTypeInfo(c)->name;
    throw ToolError("no module type \"" + text + "\"; the types are " + names);
}

std::string moduleListText() {
    std::string out;
    for (int c = 0; c < ModuleTypeCount; ++c) {
        const ModuleTypeInfo& info = *moduleTypeInfo(c);
        // Codes below 10 get a leading space to line up with two-digit ones.
        out += (c < 10 ? " " : "") + std::to_string(c) + "  " + pad(info.name, 12) + info.summary + "\n";
    }
    out += "\n`dlx modules TYPE` shows a type's pins, settings and switches.\n";
    return out;
}

std::string moduleText(int type) {
    const ModuleTypeInfo& info = *moduleTypeInfo(type);
    std::string out = std::string(info.name) + " (type " + std::to_string(type) + "): " + info.summary + "\n";
    if (info.pinCount > 0) {
        out += "\nPins\n";
        std::size_t width = 0;
        for (int s = 0; s < info.pinCount; ++s) width = std::max(width, std::string(pinLabel(info.pins[s])).size());
        for (int s = 0; s < info.pinCount; ++s) {
            out += "  " + std::to_string(s) + "  " + pad(pinLabel(info.pins[s]), width) + "  " +
                   kindText(info.pins[s].kind) + "\n";
        }
    }
    slotsText(out, "Settings", "settings", info.settings, false);
    slotsText(out, "Switches", "switches", info.switches, true);
    if (info.note) out += std::string("\nNote: ") + info.note + "\n";
    return out;
}

std::string moduleMarkdown(int type) {
    const ModuleTypeInfo& info = *moduleTypeInfo(type);
    // The full stop after the summary is added here.
    std::string out =
        "## " + std::string(info.name) + " (type " + std::to_string(type) + ")\n\n" + escapeCell(info.summary) + ".\n";
    if (info.pinCount > 0) {
        out += "\nPins:\n\n| slot | label | kind |\n|---|---|---|\n";
        for (int s = 0; s < info.pinCount; ++s) {
            out += "| " + std::to_string(s) + " | \"" + escapeCell(pinLabel(info.pins[s])) + "\" | " +
                   kindText(info.pins[s].kind) + " |\n";
        }
    }
    slotsMarkdown(out, "Settings", info.settings, false);
    slotsMarkdown(out, "Switches", info.switches, true);
    if (info.note) out += "\n" + escapeCell(info.note) + "\n";
    return out;
}

std::string modulesMarkdown() {
    std::string out =
        "# Module reference\n\n"
        "<!-- Generated by `dlx modules --markdown`; a test keeps it current. -->\n\n"
        "Every module type with its pins, settings and switches. In a design's JSON a module gives its settings "
        "and switches by these names (or by slot index), e.g. "
        "`\"settings\": {\"cutoff\": 0.3, \"resonance\": 0.6}, \"switches\": {\"mode\": \"band-pass\"}`; "
        "a switch takes a position by name or a number. Slots a type does not list are unused, scratch or "
        "derived. Wire an audio output to an audio input and a control output to a control input: "
        "`dlx build` warns about a wire that mixes them.\n\n"
        "| code | type | what it does |\n|---|---|---|\n";
    for (int c = 0; c < ModuleTypeCount; ++c) {
        const ModuleTypeInfo& info = *moduleTypeInfo(c);
        out += "| " + std::to_string(c) + " | " + escapeCell(info.name) + " | " + escapeCell(info.summary) + " |\n";
    }
    // Each section is preceded by a blank line, which Markdown needs to end the table before it.
    for (int c = 0; c < ModuleTypeCount; ++c) out += "\n" + moduleMarkdown(c);
    return out;
}

void runModules(const ModulesOptions& options) {
    std::string text;
    if (options.type.empty())
        text = options.markdown ? modulesMarkdown() : moduleListText();
    else
        text = options.markdown ? moduleMarkdown(moduleTypeByName(options.type))
                                : moduleText(moduleTypeByName(options.type));
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Output is buffered, so a full disk may show only at the flush. Without this check the
    // command would report success; ferror also catches a failure from the fwrite itself.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw ToolError("cannot write to standard output");
}

}  // namespace morvane::dlx
