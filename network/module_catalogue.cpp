/*
 * Describes the module types in one constant table and hands out its rows by type code. The slot
 * arrays come first, list() wraps each with its length, and the table joins them with pins, class
 * and texts; two static_asserts then check the row order and the slot lists at compile time.
 * Module::initialise() builds a module's pins from its row, and Module::load() reads one link pair
 * per pin, so changing a row's pins also changes how a stored module is read. Nothing here is
 * written at run time, so the returned pointers stay valid and the functions may be called in any
 * order.
 */
#include "network/module_catalogue.h"

#include <cstddef>
#include <new>

namespace morvane {

namespace {

// Pin of the given kind; without a label it takes the kind's default
// ("In", "Out", "Ctrl. In", "Ctrl. Out").
constexpr PinEntry audioIn(const char* label = nullptr) { return {PinKind::AudioIn, label}; }
// A null label stays null in the table; the Pin constructor replaces it through defaultPinLabel().
constexpr PinEntry audioOut(const char* label = nullptr) { return {PinKind::AudioOut, label}; }
constexpr PinEntry controlIn(const char* label = nullptr) { return {PinKind::ControlIn, label}; }
constexpr PinEntry controlOut(const char* label = nullptr) { return {PinKind::ControlOut, label}; }

using enum ModuleType;
using C = ModuleClass;

// Takes the length from the array's type, so adding an entry to a slot array needs no second edit.
// The result refers to the array rather than copying its entries, so the array must outlive it, as
// the namespace-level ones here do.
template <std::size_t N>
constexpr SlotList list(const SlotInfo (&items)[N]) {
    // The count is kept in a byte, which is ample: slots run from 0 to 7 without repeats, so a
    // valid list has at most eight entries.
    return {items, static_cast<std::uint8_t>(N)};
}

// Switch positions by name.
constexpr const char* OffOn[] = {"off", "on"};
// The place in the array is the switch position, so reordering the names would change what a
// stored number is called. The mode goes by its two low bits: a switch value of 5 is binary 101,
// whose low bits give 1, "high-pass".
constexpr const char* FilterModes[] = {"low-pass", "high-pass", "band-pass", "band-reject"};
// Four names again, matching the two low bits the waveform switch goes by; position 2 is "pulse".
constexpr const char* Waveforms[] = {"sine", "ramp", "pulse", "random"};

// Builds the entry of a two-position switch; the final 2 is the number of names in OffOn and has
// to follow that array.
constexpr SlotInfo onOff(std::uint8_t slot, const char* name, const char* description) {
    return {slot, name, description, "off or on", OffOn, 2};
}

// The range strings are text for the reader and nothing in this table enforces them. The clamp to
// 0..1 is made in Module::setValue(), so a change of limits has to be made in both places.
constexpr const char* Fraction = "0..1";
constexpr const char* Depth = "0..1 (share of the input's value added)";
// Not the same measure as AdsrTime below. Here 0.5 means being within 1 % of the target after half
// a second.
constexpr const char* Seconds = "0..1 seconds (time to come within 1 % of the target)";
// A time constant is the time to cover about 63 % of the way. A value of 0.5 gives 1 second, and
// coming within 1 % takes about 4.6 of them.
constexpr const char* AdsrTime = "0..1 (time constant of 2 x value seconds)";

// IN has no input pin, so its outputs start at slot 0 and the number in the name equals the slot.
// inRoutine() tests the same switch through its tag.
constexpr SlotInfo inSwitches[] = {
    onOff(0, "mute-0", "Skips the branch behind output \"0\""),
    onOff(1, "mute-1", "Skips the branch behind output \"1\""),
    onOff(2, "mute-2", "Skips the branch behind output \"2\""),
    onOff(3, "mute-3", "Skips the branch behind output \"3\""),
    onOff(4, "mute-4", "Skips the branch behind output \"4\""),
    onOff(5, "mute-5", "Skips the branch behind output \"5\""),
    onOff(6, "mute-6", "Skips the branch behind output \"6\""),
    onOff(7, "mute-7", "Skips the branch behind output \"7\""),
};

// The factor 4 is the one outRoutine() applies: 0.25 x 4 = 1, and the top of the range, 1, gives a
// gain of 4.
constexpr const char* OutLevel = "0..1 (0.25 is unity: the input is multiplied by 4 x level)";
// The names follow the pin labels, which count from 1, while slots count from 0: slot 2 is
// "level-3" for input "3".
constexpr SlotInfo outSettings[] = {
    {0, "level-1", "Level of input \"1\"", OutLevel}, {1, "level-2", "Level of input \"2\"", OutLevel},
    {2, "level-3", "Level of input \"3\"", OutLevel}, {3, "level-4", "Level of input \"4\"", OutLevel},
    {4, "level-5", "Level of input \"5\"", OutLevel}, {5, "level-6", "Level of input \"6\"", OutLevel},
    {6, "level-7", "Level of input \"7\"", OutLevel}, {7, "level-8", "Level of input \"8\"", OutLevel},
};
// Slots 0 and 1 serve the output stage, so inputs "1" and "2" have no mute. From slot 2 on, the
// switch mutes the input in the same slot: slot 2 is input "3". outRoutine() relies on this split
// when it skips the test for its first two inputs.
constexpr SlotInfo outSwitches[] = {
    onOff(0, "soft-clip", "The output stage clips softly (x / (1 + 0.28 x^2)) instead of hard at -1..1"),
    onOff(1, "dither", "The output stage adds dither and quantises to 16-bit steps"),
    onOff(2, "mute-3", "Input \"3\" is muted"),
    onOff(3, "mute-4", "Input \"4\" is muted"),
    onOff(4, "mute-5", "Input \"5\" is muted"),
    onOff(5, "mute-6", "Input \"6\" is muted"),
    onOff(6, "mute-7", "Input \"7\" is muted"),
    onOff(7, "mute-8", "Input \"8\" is muted"),
};

// Slots 4 to 6 have no entry, which the checks below allow: slots must ascend but may leave gaps.
// Each depth sits in the slot of the pin it scales, "Frequency" in 2 and "Q" in 3.
constexpr SlotInfo vcfSettings[] = {
    {0, "cutoff", "Cutoff frequency of the filter",
     "0..1 (x 22050 Hz, as the Frequency kind shows it; kept in step at other sample rates)"},
    {1, "resonance", "Resonance (Q); high values make the filter ring at the cutoff", Fraction},
    {2, "frequency-depth", "Depth of the \"Frequency\" input added to the cutoff", Depth},
    {3, "q-depth", "Depth of the \"Q\" input added to the resonance", Depth},
    {7, "cutoff-as-set",
     "The cutoff as last set, before rescaling (what a host reads back); give it the cutoff's value",
     "0..1 (as cutoff)"},
};
// The two invert switches share their slot number with the depth setting and the input pin they
// act on.
constexpr SlotInfo vcfSwitches[] = {
    onOff(2, "invert-frequency", "The \"Frequency\" input is subtracted from the cutoff instead of added"),
    onOff(3, "invert-q", "The \"Q\" input is subtracted from the resonance instead of added"),
    {4, "mode", "Which output of the filter \"Out\" carries", "two low bits", FilterModes, 4},
};

// Slots 3 and 4 are left out because they hold values derived from attack and release. Naming them
// here would offer them as settings of their own.
constexpr SlotInfo envFolSettings[] = {
    {0, "threshold", "Gate: below this level (after the gain) the envelope falls with the release time", Fraction},
    {1, "attack", "Time the envelope takes to rise to a louder input", Seconds},
    {2, "release", "Time the envelope takes to fall to a softer input", Seconds},
    {5, "gain", "Input gain: the input is multiplied by 4 x gain", "0..1 (0.25 is unity)"},
};

constexpr const char* SplitMuteRange = "off or on";
// Serves both the control and the audio splitter. Slot 0 is the input pin, so the outputs and
// their mutes start at 1, and the number in a name equals its slot. lineSplit() reads the same
// switch.
constexpr SlotInfo splitSwitches[] = {
    {1, "mute-1", "Skips the branch behind \"Out 1\"", SplitMuteRange, OffOn, 2},
    {2, "mute-2", "Skips the branch behind \"Out 2\"", SplitMuteRange, OffOn, 2},
    {3, "mute-3", "Skips the branch behind \"Out 3\"", SplitMuteRange, OffOn, 2},
    {4, "mute-4", "Skips the branch behind \"Out 4\"", SplitMuteRange, OffOn, 2},
    {5, "mute-5", "Skips the branch behind \"Out 5\"", SplitMuteRange, OffOn, 2},
    {6, "mute-6", "Skips the branch behind \"Out 6\"", SplitMuteRange, OffOn, 2},
    {7, "mute-7", "Skips the branch behind \"Out 7\"", SplitMuteRange, OffOn, 2},
};

// Slot 0 has no entry, and slots 3 and 4 hold values derived from these two times.
constexpr SlotInfo glideSettings[] = {
    {1, "rise", "Time the output takes to follow a rising input", Seconds},
    {2, "fall", "Time the output takes to follow a falling input", Seconds},
};

// A frequency of 0.005 gives 5 cycles a second, or 100 new values a second in random mode. The
// limit of 8 seconds a cycle means a rate of 0.125, reached at a value of 0.000125; lower values
// run no slower.
constexpr SlotInfo lfoSettings[] = {
    {0, "frequency", "Rate of the oscillator",
     "0..1 (1000 x value cycles a second; random: 20000 x value new values a second; at most 8 s a cycle)"},
    {1, "frequency-depth", "Depth of the \"Frequency\" input added to the frequency", Depth},
    {2, "duty-cycle", "How a cycle is split between its two halves (0.5: evenly)",
     "0..1 (share of the cycle: sine above the middle, ramp falling, pulse low)"},
    {3, "duty-cycle-depth", "Depth of the \"Duty Cycle\" input added to the duty cycle",
     "0..1 (further scaled by 0.499)"},
    {4, "amplitude-depth", "Factor on the \"Amplitude\" input, which scales the output while it is wired", Fraction},
};
// Slots 1, 3 and 4 invert the input whose depth is the setting of the same number. Slot 2 has no
// switch, as setting 2 is the duty cycle itself. Module::setValue() posts a reset of the LFO for a
// write to any of its switches, even one that stores the value already there.
constexpr SlotInfo lfoSwitches[] = {
    onOff(0, "bipolar", "Output from -1 to 1 instead of 0 to 1; \"Output\" becomes an audio output"),
    onOff(1, "invert-frequency", "The \"Frequency\" input is subtracted from the frequency instead of added"),
    onOff(3, "invert-duty-cycle", "The \"Duty Cycle\" input is subtracted from the duty cycle instead of added"),
    onOff(4, "invert-amplitude", "The output is scaled by 1 minus the \"Amplitude\" term instead of by it"),
    {5, "waveform", "Shape of the wave", "two low bits", Waveforms, 4},
    onOff(6, "stop", "The output is held at 0 and the oscillator stands still"),
};

constexpr const char* MixerLevel = "0..1 (share of the input added)";
// Slots 0 to 6 match the input pins. Slot 7, where the output pin sits, holds the gain for the
// whole sum: at 0.125 the factor is 8 x 0.125 = 1.
constexpr SlotInfo mixerSettings[] = {
    {0, "level-1", "Level of \"In 1\"", MixerLevel},
    {1, "level-2", "Level of \"In 2\"", MixerLevel},
    {2, "level-3", "Level of \"In 3\"", MixerLevel},
    {3, "level-4", "Level of \"In 4\"", MixerLevel},
    {4, "level-5", "Level of \"In 5\"", MixerLevel},
    {5, "level-6", "Level of \"In 6\"", MixerLevel},
    {6, "level-7", "Level of \"In 7\"", MixerLevel},
    {7, "gain", "Output gain: the sum is multiplied by 8 x gain, then kept within 0..1", "0..1 (0.125 is unity)"},
};
// With a level of 0.5 and an input of 0.2, the plain term is 0.1 and the inverted one 0.5 x 0.8 =
// 0.4. Slot 7 is not an inversion but changes how the first three terms are joined.
constexpr SlotInfo mixerSwitches[] = {
    onOff(0, "invert-1", "\"In 1\" adds level x (1 - input) instead of level x input"),
    onOff(1, "invert-2", "\"In 2\" adds level x (1 - input) instead of level x input"),
    onOff(2, "invert-3", "\"In 3\" adds level x (1 - input) instead of level x input"),
    onOff(3, "invert-4", "\"In 4\" adds level x (1 - input) instead of level x input"),
    onOff(4, "invert-5", "\"In 5\" adds level x (1 - input) instead of level x input"),
    onOff(5, "invert-6", "\"In 6\" adds level x (1 - input) instead of level x input"),
    onOff(6, "invert-7", "\"In 7\" adds level x (1 - input) instead of level x input"),
    onOff(7, "multiply", "The terms of \"In 1\", \"In 2\" and \"In 3\" are multiplied instead of added"),
};

// With volume 0.5, depth 0.5 and a control input of 0.4, the gain is 0.5 + 0.2 = 0.7, or 0.3 when
// that input is inverted.
constexpr SlotInfo vcaSettings[] = {
    {0, "volume", "Gain applied to the audio", Fraction},
    {1, "volume-depth", "Depth of both volume inputs added to the volume", Depth},
};
// With "Vol.Right" unwired, invert-right turns one control into a pan: a left gain of 0.7 leaves
// 0.3 for the right. The soft clip bends even moderate levels, as an input of 1 comes out as 1 /
// 1.28, about 0.78.
constexpr SlotInfo vcaSwitches[] = {
    onOff(0, "invert-left", "The \"Vol.Left/Both\" input is subtracted from the volume instead of added"),
    onOff(1, "boost", "The output is multiplied by 4"),
    onOff(2, "soft-clip", "The output clips softly (x / (1 + 0.28 x^2)) instead of hard at -1..1"),
    onOff(
        3, "invert-right",
        "The \"Vol.Right\" input is subtracted instead of added; with it unwired, the right gain is 1 minus the left"),
    onOff(4, "mono-to-stereo", "A mono input is copied to both channels and the chain becomes stereo"),
};

constexpr SlotInfo adsrSettings[] = {
    {0, "gain", "Input gain (the input level is multiplied by 4 x gain); with manual-gate, above 0.25 opens the gate",
     "0..1 (0.25 is unity)"},
    {1, "sustain", "Level held after the decay", "0..1 (at least 1.52596e-05)"},
    {2, "attack", "Speed of the rise to 1", AdsrTime},
    {3, "decay", "Speed of the fall from 1 to the sustain level", AdsrTime},
    {4, "release", "Speed of the fall to 0 when the gate closes", AdsrTime},
    {5, "release-threshold", "The gate closes when the input peak falls below this + 0.0375 (and below 0.15)",
     Fraction},
    {6, "hold", "How long the sustain lasts with hold-mode on", "0..1 (units of 8 seconds)"},
};
// Control-input also changes the kind of pin 0. The row names that pin and this switch in its last
// two fields, and pinKindWith() applies them.
constexpr SlotInfo adsrSwitches[] = {
    onOff(0, "loop", "A new attack starts when the release ends (and at once after a reset)"),
    onOff(1, "hold-mode", "The sustain lasts for the hold time instead of following the gate"),
    onOff(2, "control-input", "\"In\" takes a control signal, used unchanged; the pin becomes a control input"),
    onOff(3, "manual-gate", "With \"In\" unwired, a gain above 0.25 acts as the gate"),
};

// The max-time setting is the one entry here measured in milliseconds. Module::load() keeps the
// stored number as it is, whereas Module::setValue() would cut anything above 1 down to 1. With a
// max-time of 1000 and a stereo signal, a time of 0.25 is a delay of 250 ms; a mono signal gets
// 500 ms.
constexpr SlotInfo delaySettings[] = {
    {0, "time", "Delay time", "0.01..0.99 (fraction of the line, max-time)"},
    {1, "time-depth", "Depth of the \"Time\" input added to the time", Depth},
    {2, "feedback", "Share of the delayed signal fed back into the line", Fraction},
    {3, "feedback-depth", "Depth of the \"Feedback\" input added to the feedback", Depth},
    {4, "level", "Level of the delayed signal: multiplied by 4 x level", "0..1 (0.25 is unity)"},
    {7, "max-time", "Length of the line; sizes the buffer when the sample rate is known",
     "milliseconds (for a stereo signal; a mono signal gets twice as long)"},
};
// Slots 0 and 1 invert the two control inputs, but the matching depths are settings 1 and 3, so
// the numbers do not pair up as they do for the VCF.
constexpr SlotInfo delaySwitches[] = {
    onOff(0, "invert-time", "The \"Time\" input is subtracted from the time instead of added"),
    onOff(1, "invert-feedback", "The \"Feedback\" input is subtracted from the feedback instead of added"),
    onOff(2, "external-loop",
          "The line records \"Return\" instead of input plus feedback, which goes out through \"Send\""),
    onOff(3, "negative-feedback", "The feedback is subtracted instead of added"),
    onOff(4, "dry", "The input is added to the output"),
    onOff(5, "soft-clip", "The feedback clips softly (x / (1 + 0.28 x^2)) instead of hard at -1..1"),
};

// With a gain of 0.125 and an offset of 0.25, an input of 0.4 gives 0.65, or 0.15 when the offset
// is subtracted.
constexpr SlotInfo adjustSettings[] = {
    {0, "offset", "Added to the scaled input", Fraction},
    {1, "gain", "The input is multiplied by 8 x gain", "0..1 (0.125 is unity)"},
};
constexpr SlotInfo adjustSwitches[] = {
    onOff(0, "subtract-offset", "The offset is subtracted instead of added"),
};

constexpr const char* SplitNote = "Settings 1..7 are scratch: the compiler stores where each branch ends.";

// One row per type code, pins listed in slot order.
constexpr ModuleTypeInfo catalogue[ModuleTypeCount] = {
    {In,
     "IN",
     C::Plain,
     8,
     {audioOut("0"), audioOut("1"), audioOut("2"), audioOut("3"), audioOut("4"), audioOut("5"), audioOut("6"),
      audioOut("7")},
     "The host's inputs; every design has it as module 0",
     {},
     list(inSwitches),
     "Settings 0..7 are scratch: the compiler stores where each output's branch ends."},
    {Out,
     "OUT",
     C::Out,
     8,
     {audioIn("1"), audioIn("2"), audioIn("3"), audioIn("4"), audioIn("5"), audioIn("6"), audioIn("7"), audioIn("8")},
     "Sums its inputs into the host's outputs; every design has it as module 1",
     list(outSettings),
     list(outSwitches)},
    {Vcf,
     "VCF",
     C::Vcf,
     4,
     {audioIn(), audioOut(), controlIn("Frequency"), controlIn("Q")},
     "Resonant four-stage ladder filter: low-, high-, band-pass or band-reject",
     list(vcfSettings),
     list(vcfSwitches)},
    {EnvFol,
     "Env.Fol.",
     C::TimeConstant,
     2,
     {audioIn(), controlOut("Envelope")},
     "Envelope follower: the level of an audio signal as a control value",
     list(envFolSettings),
     {},
     "Settings 3 and 4 are derived from attack and release."},
    {CLSplit,
     "C.L.Split",
     C::Plain,
     8,
     {controlIn("Input"), controlOut("Out 1"), controlOut("Out 2"), controlOut("Out 3"), controlOut("Out 4"),
      controlOut("Out 5"), controlOut("Out 6"), controlOut("Out 7")},
     "Copies one control signal to up to seven inputs",
     {},
     list(splitSwitches),
     SplitNote},
    {CGlide,
     "C.Glide",
     C::TimeConstant,
     2,
     {controlIn("Hard In"), controlOut("Soft Out")},
     "Smooths a control signal with separate rise and fall times",
     list(glideSettings),
     {},
     "Settings 3 and 4 are derived from rise and fall."},
    // Initialise builds "Output" first but stores it in slot 3.
    {Lfo,
     "LFO",
     C::Lfo,
     4,
     {controlIn("Frequency"), controlIn("Duty Cycle"), controlIn("Amplitude"), controlOut("Output")},
     "Low-frequency oscillator: sine, ramp, pulse or random",
     list(lfoSettings),
     list(lfoSwitches),
     "\"Output\" is an audio output when bipolar is exactly 1.",
     3,
     0},
    // Named by its own load, which builds no pins.
    {UserText,
     "User Text",
     C::UserText,
     0,
     {},
     "A note of two texts; the run-time does not use it",
     {},
     {},
     "Its texts and its one switch are kept in the file (JSON keys text1, text2, switch)."},
    {CMixer,
     "C.Mixer",
     C::Plain,
     8,
     {controlIn("In 1"), controlIn("In 2"), controlIn("In 3"), controlIn("In 4"), controlIn("In 5"), controlIn("In 6"),
      controlIn("In 7"), controlOut("Output")},
     "Mixes up to seven control signals, or multiplies three",
     list(mixerSettings),
     list(mixerSwitches)},
    {Vca,
     "VCA",
     C::Plain,
     4,
     {audioIn(), audioOut(), controlIn("Vol.Left/Both"), controlIn("Vol.Right")},
     "Amplifier whose gain control signals move; pans, boosts, clips",
     list(vcaSettings),
     list(vcaSwitches)},
    {Adsr,
     "ADSR",
     C::Adsr,
     2,
     {audioIn(), controlOut("Envelope")},
     "Attack-decay-sustain-release envelope, triggered by its input, a gate setting or a loop",
     list(adsrSettings),
     list(adsrSwitches),
     "\"In\" is a control input when control-input is exactly 1.",
     0,
     2},
    {VuMeter,
     "VU Meter",
     C::Plain,
     2,
     {controlIn("In"), controlOut("Thru")},
     "A meter with no effect on the sound: the input wired to \"Thru\" receives nothing",
     {},
     {},
     "Setting 0 is not used by the run-time."},
    {Delay,
     "Delay",
     C::Delay,
     6,
     {audioIn(), audioOut(), controlIn("Time"), controlIn("Feedback"), audioIn("Return"), audioOut("Send")},
     "Delay line with modulated time and feedback and a send/return loop",
     list(delaySettings),
     list(delaySwitches)},
    {ALSplit,
     "A.L.Split",
     C::Plain,
     8,
     {audioIn("Input"), audioOut("Out 1"), audioOut("Out 2"), audioOut("Out 3"), audioOut("Out 4"), audioOut("Out 5"),
      audioOut("Out 6"), audioOut("Out 7")},
     "Copies one audio signal to up to seven inputs",
     {},
     list(splitSwitches),
     SplitNote},
    {StSplit,
     "St.Split",
     C::Plain,
     3,
     {audioIn("Stereo In"), audioOut("Out Left"), audioOut("Out Right")},
     "Splits a stereo signal into its left and right channels (the chains behind run mono)",
     {},
     {}},
    {StReunify,
     "St.Reunify",
     C::Plain,
     3,
     {audioIn("In Left"), audioIn("In Right"), audioOut("Stereo Out")},
     "Joins two mono signals into one stereo signal",
     {},
     {}},
    {Convert,
     "Convert",
     C::Plain,
     3,
     {audioIn("Audio In"), controlOut("Left Out"), controlOut("Right Out")},
     "Turns an audio signal (-1..1) into control values (0..1), one per channel",
     {},
     {}},
    {CAdjust,
     "C.Adjust",
     C::Plain,
     2,
     {controlIn("In"), controlOut("Out")},
     "Gain and offset for a control signal, kept within 0..1",
     list(adjustSettings),
     list(adjustSwitches)},
};

// moduleTypeInfo() uses the type code directly as an index, so a row out of place would give a
// module another type's pins and name. This turns such a slip into a build error.
constexpr bool rowsInCodeOrder() {
    for (int code = 0; code < ModuleTypeCount; ++code) {
        if (static_cast<int>(catalogue[code].type) != code) return false;
    }
    return true;
}
static_assert(rowsInCodeOrder(), "catalogue rows must sit at their type code");

// Compares two texts at compile time. The loop stops at the first difference or at the end of a.
constexpr bool sameText(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    // Equal only if both texts ended together: "gain" against "gain-2" stops at the terminator of
    // the first and the "-" of the second, which differ.
    return *a == *b;
}

// The JSON finds a slot by its name: each name once per list, slots 0..7 in order.
constexpr bool slotListsSound() {
    for (const ModuleTypeInfo& row : catalogue) {
        // Settings and switches are checked apart, so a setting and a switch of one type may bear
        // the same name. An empty list passes.
        for (const SlotList& l : {row.settings, row.switches}) {
            for (int i = 0; i < l.count; ++i) {
                // The strict comparison with the entry before also rules out a slot given twice.
                // The test of i comes first because entry 0 has no predecessor.
                if (l.items[i].slot > 7 || (i > 0 && l.items[i].slot <= l.items[i - 1].slot)) return false;
                // Comparing with the earlier entries alone is enough, since each pair is met once
                // when its later member is reached.
                for (int j = 0; j < i; ++j) {
                    if (sameText(l.items[i].name, l.items[j].name)) return false;
                }
            }
        }
    }
    return true;
}
static_assert(slotListsSound(), "slot names must be unique and slots ascending within 0..7");

}  // namespace

// Returns null for a code outside the table, such as the -1 a Module starts with, so callers must
// test the result. Module::initialise() then leaves the module without name or pins.
const ModuleTypeInfo* moduleTypeInfo(int typeCode) {
    if (typeCode < 0 || typeCode >= ModuleTypeCount) return nullptr;
    return &catalogue[typeCode];
}

const char* defaultPinLabel(PinKind kind) {
    switch (kind) {
    case PinKind::AudioIn:
        return "In";
    case PinKind::AudioOut:
        return "Out";
    case PinKind::ControlIn:
        return "Ctrl. In";
    case PinKind::ControlOut:
        return "Ctrl. Out";
    }
    // Reached only by a value outside the four kinds. An empty text rather than null keeps the
    // strlen() in the Pin constructor valid.
    return "";
}

// Searches by slot number because lists have gaps, so the position in a list is not the slot: in
// the envelope follower's settings, slot 5 is the fourth entry.
const SlotInfo* slotAt(const SlotList& list, int slot) {
    for (std::uint8_t i = 0; i < list.count; ++i) {
        if (list.items[i].slot == slot) return &list.items[i];
    }
    // An unnamed slot gives null, for example setting 4 of the VCF.
    return nullptr;
}

// Gives the kind a pin has under the module's current switches, which may differ from the kind in
// the table. The slot must be one of the row's pins, and switches must reach as far as kindSwitch.
PinKind pinKindWith(const ModuleTypeInfo& info, int slot, const std::uint8_t* switches) {
    PinKind kind = info.pins[slot].kind;
    // Exactly 1 is needed, not just non-zero: a switch holding 2 leaves the kind as listed.
    if (slot != info.kindPin || switches[info.kindSwitch] != 1) return kind;
    // The direction stays and only the signal type swaps. For an LFO with bipolar at 1, slot 3
    // goes from ControlOut to AudioOut; for an ADSR with control-input at 1, slot 0 goes from
    // AudioIn to ControlIn.
    switch (kind) {
    case PinKind::AudioIn:
        return PinKind::ControlIn;
    case PinKind::AudioOut:
        return PinKind::ControlOut;
    case PinKind::ControlIn:
        return PinKind::AudioIn;
    case PinKind::ControlOut:
        return PinKind::AudioOut;
    }
    return kind;
}

}  // namespace morvane
