// The page's files, built by npm at build time and compiled into dlx
// (embed_web.cmake writes the table), so the studio needs no files beside it.
#pragma once

#include <cstddef>

namespace morvane::dlx {

struct WebAsset {
    const char* path;  // "/index.html", "/assets/index-1a2b.js"
    const unsigned char* data;
    std::size_t size;
};

// Ends with an entry whose path is null; only that entry when the page was
// not built.
extern const WebAsset webAssets[];

}  // namespace morvane::dlx
