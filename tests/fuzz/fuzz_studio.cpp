// Arbitrary bytes as one HTTP request to the studio, answered by the same
// handlers a connection reaches (StudioServer::answer, no socket): every
// request must get an HTTP reply and nothing may crash, hang or touch memory
// it does not own. The studio works on a copy of the echo example in a
// folder of its own, renders through the built plug-in and installs into
// that folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/messages.h"
#include "dlx/studio/studio.h"

namespace {

namespace fs = std::filesystem;

void discard(const char*, const char*, unsigned) {}

// The studio and its folder, removed when the fuzzer exits.
struct Studio {
    Studio() {
        morvane::setMessageSink(discard);
        char name[] = "/tmp/morvane-fuzz-studio-XXXXXX";
        folder = mkdtemp(name);
        fs::copy_file(fs::path(MORVANE_EXAMPLES_DIR) / "echo.json", folder / "echo.json");
        fs::create_directories(folder / "install");
        morvane::dlx::StudioOptions options;
        options.design = (folder / "echo.json").string();
        options.installDir = (folder / "install").string();
        options.plugin = MORVANE_FUZZ_PLUGIN;
        server = std::make_unique<morvane::dlx::StudioServer>(options);
    }
    ~Studio() {
        server.reset();
        std::error_code error;
        fs::remove_all(folder, error);
    }
    fs::path folder;
    std::unique_ptr<morvane::dlx::StudioServer> server;
};

morvane::dlx::StudioServer& studio() {
    static Studio instance;
    return *instance.server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply = studio().answer(std::string(reinterpret_cast<const char*>(data), size));
    // A request that reads as one gets a status line back.
    if (!reply.empty() && reply.compare(0, 9, "HTTP/1.1 ") != 0) __builtin_trap();
    return 0;
}
