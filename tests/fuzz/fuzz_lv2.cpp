// Arbitrary bytes as the Turtle file of an LV2 bundle, read as the plug-in
// reads it at instantiate: the port signature written in it is found and
// compared with the signature of an example's design. The comparison must
// end with a verdict a user can read and never touch memory it does not own;
// a file written for a design fits it, and any signature fits itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/messages.h"
#include "formats/lv2/lv2_description.h"
#include "tests/fuzz/example_effects.h"

namespace {

void discard(const char*, const char*, unsigned) {}

const std::vector<std::string>& designSignatures() {
    static const std::vector<std::string> signatures = [] {
        morvane::setMessageSink(discard);
        std::vector<std::string> out;
        for (const auto& example : morvane::fuzz::exampleEffects(MORVANE_EXAMPLES_DIR)) {
            out.push_back(morvane::lv2PortSignature(morvane::describeLv2Ports(*example.effect)));
        }
        if (out.empty()) __builtin_trap();
        return out;
    }();
    return signatures;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string>& signatures = designSignatures();
    const std::string turtle(reinterpret_cast<const char*>(data), size);
    const std::string written = morvane::lv2SignatureIn(turtle);
    if (written.empty()) return 0;  // refused: the file says nothing
    if (!morvane::lv2SignatureMismatch(written, written).empty()) __builtin_trap();
    // One example's design for each input, the other way round as well:
    // either side may be the odd one.
    const std::string& design = signatures[size % signatures.size()];
    const std::string mismatch = morvane::lv2SignatureMismatch(written, design);
    if (written == design && !mismatch.empty()) __builtin_trap();
    if (morvane::lv2SignatureMismatch(design, written).empty() != mismatch.empty()) __builtin_trap();
    return 0;
}
