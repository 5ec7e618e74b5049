/*
 * Turns the module catalogue into terminal text or Markdown, and what a user typed into a type
 * code. runModules resolves a given type through moduleTypeByName, picks one formatter and prints
 * its result; with no type it prints the short list or the whole Markdown reference. The
 * formatters build a complete string first, so an unknown type throws before anything reaches
 * standard output. They dereference the catalogue entry without a check, so a caller passes only
 * codes the catalogue has, as moduleTypeByName returns.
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
    // With no default case above, a compiler can warn when PinKind gains a kind; a value outside
    // the four ends here as empty text.
    return "";
}

// Keeps letters and digits only, in lower case, so "Env.Fol." and "env fol" both become "envfol".
// Text of nothing but punctuation becomes empty.
std::string squeeze(const std::string& text) {
    std::string out;
    // The unsigned char matters: isalnum and tolower are undefined for the negative values a plain
    // char can hold.
    for (unsigned char c : text) {
        if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
    }
    return out;
}

// Counts bytes, and never cuts: text already at the width comes back unchanged, with no gap after
// it.
std::string pad(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// A switch's positions: "low-pass (0), high-pass (1), ..." or its range.
std::string positions(const SlotInfo& slot) {
    // Without named positions the slot's range text stands in for them.
    if (!slot.values) return slot.range;
    std::string out;
    // The index is the number a design may give for the position, so the order of the values is
    // part of what the reader is told.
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

// Appends one aligned section to out, or nothing for an empty list, so no bare title appears. The
// title line also shows the JSON form, as in: Settings ("settings": {"name": value}).
void slotsText(std::string& out, const char* title, const char* key, const SlotList& list, bool switches) {
    if (list.count == 0) return;
    out += std::string("\n") + title + " (\"" + key + "\": {\"name\": " + (switches ? "position" : "value") + "})\n";
    const std::size_t width = nameWidth(list);
    for (int i = 0; i < list.count; ++i) {
        const SlotInfo& slot = list.items[i];
        out += "  " + std::to_string(slot.slot) + "  " + pad(slot.name, width) + "  " +
               (switches ? positions(slot) : std::string(slot.range)) + "\n";
        // The five spaces stand for the indent, a one-digit slot and its gap, so the description
        // starts under the range: with width 6 both begin after 13 characters.
        out += "     " + std::string(width, ' ') + "  " + slot.description + "\n";
    }
}

// Keeps catalogue text literal in Markdown: a bare | would end the table cell, and * or _ could
// start emphasis. "a|b_c" becomes "a\|b\_c". Backticks pass through unchanged.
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
    // The blank line after the title is needed for Markdown to see a table rather than a
    // paragraph.
    out += std::string("\n") + title + ":\n\n";
    out += switches ? "| slot | name | positions | what it does |\n|---|---|---|---|\n"
                    : "| slot | name | unit and range | what it does |\n|---|---|---|---|\n";
    for (int i = 0; i < list.count; ++i) {
        const SlotInfo& slot = list.items[i];
        std::string range = switches ? positions(slot) : std::string(slot.range);
        // The name sits in a code span, where a backslash would show, so it is not escaped; a slot
        // name must therefore hold no | or backtick.
        out += "| " + std::to_string(slot.slot) + " | `" + slot.name + "` | " + escapeCell(range) + " | " +
               escapeCell(slot.description) + " |\n";
    }
}

// How signals combine, with one worked example each; a test renders every
// example through the plug-in and checks its figures.
std::string signalsMarkdown() {
    // The text goes out verbatim, without escapeCell. Its first character is a newline, which ends
    // the table that modulesMarkdown writes just before it.
    return R"(
## How signals combine

**IN's outputs are branches, not channels.** Each of IN's eight outputs carries the whole input:
the one channel of a mono design, both channels of a stereo one (a design with 2 `inputs`). Wiring
outputs "0" and "1" makes two branches of the same signal. Each frame the branches run one after
the other, from output "7" down to "0" (the branch on "7" first); `mute-N` skips the branch
behind output N. Example: IN "0" into OUT "1" and IN "1" into OUT "2", both at level 0.25: an input
of 0.2 comes out as 0.4, the two branches added.

**Unity.** Where a level multiplies, the value that passes a signal unchanged is: OUT `level-N`
0.25 (the input is multiplied by 4 x level), Env.Fol. and ADSR `gain` 0.25 (x 4), Delay `level`
0.25 (x 4), C.Mixer and C.Adjust `gain` 0.125 (x 8), the VCA's `volume` 1.0 (x 1; `boost` multiplies
by 4 more).

**The VCA.** The left (or mono) gain is gL = `volume` + `volume-depth` x "Vol.Left/Both" (minus
with `invert-left`), kept within 0..1; out = in x gL (x 4 with `boost`), then clipped hard to
-1..1 (or softly with `soft-clip`). The right gain, on a stereo chain, is made the same way from
"Vol.Right" (minus with `invert-right`); with "Vol.Right" unwired it is gL, or 1 - gL with
`invert-right` on: a linear pan law, left and right gains always summing to 1 (each 0.5, -6 dB, in
the middle). Example: `volume` 0.5 with `boost` turns 0.2 into 0.2 x 0.5 x 4 = 0.4; on a stereo
chain, `volume` 0.25 with `invert-right` and "Vol.Right" unwired turns 0.4 on both channels into
0.1 left and 0.3 right.

**The envelope follower.** Its level target is a = |4 x `gain` x v|, kept within 0..1, v being the
input (left plus right on a stereo chain). Above `threshold` the level moves toward a, rising with
the attack time and falling with the release time (each the time to come within 1 % of it); at or
below the threshold it falls toward 0 with the release time. A steady input of magnitude x settles
at 4 x `gain` x x, at most 1. Example: `gain` 0.25, attack and release 0, threshold 0: an input of
0.5 gives an envelope of 0.5 at once; `gain` 0.5 gives 1.0.

**Stereo.** A chain is stereo from IN when the design has 2 `inputs`, and from a VCA with
`mono-to-stereo` on (it copies the left channel to the right); each module then works on both
channels with the same settings, and OUT adds both channels of what it is given to its two outputs.
A design with 1 input takes only the first channel of a stereo file; a stereo design fed a mono file
gets the one channel on both inputs (`dlx render` says which).
)";
}

}  // namespace

int moduleTypeByName(const std::string& text) {
    int code = -1;
    // from_chars neither throws nor skips leading spaces, and leaves code at -1 when there is no
    // number.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    // The number must be the whole text and a code in the catalogue. "3x" stops before the x and
    // is tried as a name instead, as is a number without an entry.
    if (error == std::errc() && end == text.data() + text.size() && moduleTypeInfo(code)) return code;
    for (int c = 0; c < ModuleTypeCount; ++c) {
        // The first match in code order wins, so two type names must still differ once squeezed.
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
        // The extra space lines up one-digit codes with two-digit ones. A name needs fewer than 12
        // characters to stay apart from its summary.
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
        // The widest label has to be known before the first row is written, hence two passes over
        // the pins.
        for (int s = 0; s < info.pinCount; ++s) width = std::max(width, std::string(pinLabel(info.pins[s])).size());
        for (int s = 0; s < info.pinCount; ++s) {
            out += "  " + std::to_string(s) + "  " + pad(pinLabel(info.pins[s]), width) + "  " +
                   kindText(info.pins[s].kind) + "\n";
        }
    }
    slotsText(out, "Settings", "settings", info.settings, false);
    slotsText(out, "Switches", "switches", info.switches, true);
    // The note is optional: a null pointer leaves the section out.
    if (info.note) out += std::string("\nNote: ") + info.note + "\n";
    return out;
}

// Starts at its heading with no blank line before it; modulesMarkdown adds that between types. The
// full stop after the summary is added here, so catalogue summaries go without one.
std::string moduleMarkdown(int type) {
    const ModuleTypeInfo& info = *moduleTypeInfo(type);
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
    // These rows must follow the header's last newline directly, since a blank line would end the
    // table.
    for (int c = 0; c < ModuleTypeCount; ++c) {
        const ModuleTypeInfo& info = *moduleTypeInfo(c);
        out += "| " + std::to_string(c) + " | " + escapeCell(info.name) + " | " + escapeCell(info.summary) + " |\n";
    }
    out += signalsMarkdown();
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
    // Output is buffered, so a full disk or closed pipe may show only at the flush; ferror also
    // catches a failure during fwrite, whose result is not looked at.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw ToolError("cannot write to standard output");
}

}  // namespace morvane::dlx
