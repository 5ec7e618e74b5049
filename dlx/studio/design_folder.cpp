/*
 * Turns file names from requests into paths inside one folder, and lists, reads and writes the
 * JSON files there. The constructor fixes the folder in canonical form, and resolve() measures
 * each name against it: the name's own form first, then where its links lead. read(), write() and
 * jsonFiles() go through resolve() and open the path it returns, not the name. Nothing is cached,
 * so each call looks at the disk anew.
 */
#include "dlx/studio/design_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "dlx/studio/api_error.h"
#include "dlx/design_file.h"
#include "dlx/output_file.h"

namespace morvane::dlx {

namespace fs = std::filesystem;

bool isPlainJsonName(const std::string& name) {
    constexpr std::size_t MaxName = 255;
    const std::string extension = ".json";
    if (name.size() <= extension.size() || name.size() > MaxName) return false;
    if (name.compare(name.size() - extension.size(), extension.size(), extension) != 0) return false;
    if (name[0] == '.') return false;
    // The cast matters where char is signed: the bytes of a UTF-8 letter such as é would be
    // negative and count as below 0x20. As unsigned they are 0xC3 and 0xA9, and pass.
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F;
    });
}

DesignFolder::DesignFolder(const fs::path& folder) {
    std::error_code error;
    folder_ = fs::canonical(folder.empty() ? fs::path(".") : folder, error);
    if (error || !fs::is_directory(folder_, error)) {
        throw ToolError("'" + folder.string() + "' is not a folder the studio can use");
    }
}

fs::path DesignFolder::resolve(const std::string& name) const {
    if (!isPlainJsonName(name)) {
        throw ApiError(400, "\"" + name + "\" is not a plain file name ending in .json (no folders, not hidden)");
    }
    const fs::path file = folder_ / name;
    std::error_code error;
    // A link to nothing resolves to itself, yet writing through it creates
    // the file it names, wherever that is.
    if (fs::is_symlink(fs::symlink_status(file, error)) && !fs::exists(fs::status(file, error))) {
        throw ApiError(403, "\"" + name + "\" is a link that leads nowhere");
    }
    // A link is followed to its end: the file it names must be in the folder.
    const fs::path real = fs::weakly_canonical(file, error);
    // folder_ is canonical as well, so the two are equal only for a direct child: a link into a
    // subfolder is refused like one that leaves. A name with no file yet still resolves, which
    // lets write() create it.
    if (error || real.parent_path() != folder_) {
        throw ApiError(403, "\"" + name + "\" leads outside the design's folder");
    }
    const fs::file_status status = fs::status(real, error);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        throw ApiError(403, "\"" + name + "\" is not a regular file");
    }
    return real;
}

std::vector<std::string> DesignFolder::jsonFiles() const {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!isPlainJsonName(name)) continue;
        try {
            const fs::path real = resolve(name);
            // resolve() accepts a name with no file behind it, so a file deleted since the
            // directory was read is left out here.
            if (fs::is_regular_file(real, error)) names.push_back(name);
        } catch (const ApiError&) {
            // Links out of the folder are not listed.
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string DesignFolder::read(const std::string& name, std::size_t limit) const {
    const fs::path file = resolve(name);
    std::error_code error;
    if (!fs::exists(file, error)) throw ApiError(404, "\"" + name + "\" is not in the design's folder");
    const auto size = fs::file_size(file, error);
    if (error) throw ApiError(404, fileError(error.value(), name));
    if (size > limit) {
        throw ApiError(413, "\"" + name + "\" is larger than " + std::to_string(limit / (1024 * 1024)) + " MiB");
    }
    std::vector<std::uint8_t> bytes = readFileBytes(file.string());
    // Checked again on what was read, since the file can grow between the size query and the read.
    if (bytes.size() > limit) {
        throw ApiError(413, "\"" + name + "\" is larger than " + std::to_string(limit / (1024 * 1024)) + " MiB");
    }
    return std::string(bytes.begin(), bytes.end());
}

void DesignFolder::write(const std::string& name, const std::string& text) const {
    const fs::path file = resolve(name);
    writeFileAtomically(file.string(), text.data(), text.size());
}

}  // namespace morvane::dlx
