// dlx doctor: every Morvane plug-in in the folders hosts scan, each loaded
// as a host loads it, with the plug-in's own message when it refuses. On
// Linux that message goes only to standard error, which a GUI host hides
// behind "instantiation failed". The folders are one table of formats, so
// that another format is one more row.
#include "dlx/doctor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "design/dlx_format.h"
#include "dlx/host.h"
#include "dlx/install.h"
#include "dlx/inspect.h"
#include "dlx/text_codec.h"
#include "dlx/tool_error.h"
#include "plugin/library.h"

namespace morvane::dlx {

namespace fs = std::filesystem;

namespace {

// A plug-in of one format in a folder: the file a host loads and the design
// it reads.
struct Found {
    fs::path library;
    fs::path design;
};

struct Format {
    // Its name and the folders hosts scan for it, as install knows them.
    const FormatFolders& (*folders)();
    // The Morvane plug-ins in one folder.
    std::vector<Found> (*scan)(const fs::path& folder);
};

// The plug-ins of a folder whose library file has `extension`, each with its
// design beside it: the name with its last letter replaced by X.
std::vector<Found> scanFor(const fs::path& folder, const char* extension) {
    std::vector<Found> found;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return found;
    for (const auto& entry : it) {
        if (entry.path().extension() != extension) continue;
        const fs::path design = designPathFor(entry.path().string());
        if (fs::is_regular_file(design, error)) found.push_back({entry.path(), design});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.library < b.library; });
    return found;
}

// VST 2 on Linux: NAME.so with NAME.sX. CLAP: NAME.clap with NAME.claX (hosts
// search below their folders too; a user's own tree is theirs to name with --dir).
std::vector<Found> scanVst2(const fs::path& folder) { return scanFor(folder, ".so"); }
std::vector<Found> scanClap(const fs::path& folder) { return scanFor(folder, ".clap"); }

// LV2: a bundle NAME.lv2/ holding NAME.so with NAME.sX, as install writes it.
std::vector<Found> scanLv2(const fs::path& folder) {
    std::vector<Found> found;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return found;
    for (const auto& entry : it) {
        if (entry.path().extension() != ".lv2" || !entry.is_directory(error)) continue;
        const fs::path library = entry.path() / (entry.path().stem().string() + ".so");
        const fs::path design = designPathFor(library.string());
        if (fs::is_regular_file(library, error) && fs::is_regular_file(design, error))
            found.push_back({library, design});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.library < b.library; });
    return found;
}

const std::vector<Format>& formats() {
    static const std::vector<Format> table = {
        {&vst2Folders, &scanVst2},
        {&clapFolders, &scanClap},
        {&lv2Folders, &scanLv2},
    };
    return table;
}

// The design's effect name from its header, for a plug-in that does not load.
std::string headerName(const fs::path& design) {
    std::ifstream in(design, std::ios::binary);
    std::vector<std::uint8_t> bytes(512);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    ByteReader reader(bytes.data(), bytes.size());
    DesignHeader header;
    if (readHeader(reader, header) != HeaderResult::Ok) return {};
    return windows1252ToUtf8(header.effectName);
}

// The message's lines, indented under the plug-in, blank ones left out.
std::string indented(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (line.find_first_not_of(" \t\r") != std::string::npos) out += (out.empty() ? "      " : "\n      ") + line;
        start = end + 1;
    }
    return out;
}

}  // namespace

int runDoctor(const DoctorOptions& options) {
    int refused = 0;
    int plugins = 0;
    for (const Format& format : formats()) {
        std::set<fs::path> seen;
        std::vector<fs::path> folders;
        if (options.folders.empty()) {
            folders = knownFolders(format.folders());
        } else {
            for (const std::string& folder : options.folders) folders.push_back(folder);
        }
        for (const fs::path& folder : folders) {
            std::error_code error;
            if (!fs::is_directory(folder, error)) continue;
            const fs::path key = fs::weakly_canonical(folder, error);
            if (!seen.insert(error ? folder : key).second) continue;
            const std::vector<Found> found = format.scan(folder);
            std::printf("%s (%s): %zu Morvane plug-in(s)\n", folder.c_str(), format.folders().format, found.size());
            for (const Found& plugin : found) {
                ++plugins;
                const LoadReport report = loadInChild(plugin.library);
                const std::string name =
                    report.loads && !report.effect.empty() ? report.effect : headerName(plugin.design);
                // A bundle is named by its folder, as LV2 hosts list it.
                const fs::path shown = plugin.library.parent_path().extension() == ".lv2"
                                           ? plugin.library.parent_path().filename()
                                           : plugin.library.filename();
                std::printf("  %s  \"%s\"  %s\n", shown.c_str(), name.empty() ? "?" : name.c_str(),
                            report.loads ? "loads" : "refused:");
                if (!report.loads) {
                    ++refused;
                    std::printf("%s\n", indented(report.message).c_str());
                }
            }
        }
    }
    if (plugins == 0) std::printf("no Morvane plug-in in the folders hosts scan\n");
    return refused == 0 ? 0 : 1;
}

}  // namespace morvane::dlx
