// Arbitrary bytes as the JSON form of a design, read as `dlx build` and
// `dlx check` read it: the reader must end with bytes or a ToolError that
// says what is wrong, and never touch memory it does not own. Bytes it
// builds must load, since it checks them with the real loader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "base/messages.h"
#include "design/design.h"
#include "design/loader.h"
#include "dlx/design_json.h"
#include "dlx/tool_error.h"

namespace {
void discard(const char*, const char*, unsigned) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (morvane::setMessageSink(discard), true);
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const morvane::dlx::BuiltDesign built = morvane::dlx::buildDesignFromText(text);
        auto design = std::make_unique<morvane::Design>();
        if (!morvane::loadDesign(built.bytes.data(), built.bytes.size(), *design)) __builtin_trap();
    } catch (const morvane::dlx::ToolError&) {
        // Refused with its reason: what a user sees.
    } catch (const std::bad_alloc&) {
        // Only a design far over the limits a user can see.
    } catch (const std::exception& e) {
        // Anything else reaches the user as a library's raw text.
        std::fprintf(stderr, "not a ToolError: %s\n", e.what());
        __builtin_trap();
    }
    return 0;
}
