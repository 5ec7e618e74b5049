// The library holder every host loads through: the faults a user is told
// about (no library, no entry) and that exactly one holder closes a handle,
// seen from outside through RTLD_NOLOAD: a leak keeps the copy mapped, a
// double close unmaps it under a live holder.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "hosts/loaded_library.h"
#include "tests/kit/designs.h"
#include "tests/plugin/host/plugin_host.h"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;

bool mapped(const fs::path& file) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

const std::vector<std::uint8_t>& design() {
    static const std::vector<std::uint8_t> bytes = bench::tailDesign().bytes();
    return bytes;
}

TEST(LoadedLibrary, AMissingLibraryIsRefusedWithTheSystemsReason) {
    Folder folder;
    const fs::path missing = folder.path() / "Nothing.so";
    try {
        host::Library library(missing.string());
        ADD_FAILURE() << "a library that is not there loaded";
    } catch (const host::HostError& error) {
        EXPECT_EQ(error.fault(), host::HostError::Fault::LoadRefused);
        EXPECT_STREQ(error.what(), "the plug-in library was refused");
        EXPECT_NE(error.detail().find(missing.string()), std::string::npos) << error.detail();
    }
}

TEST(LoadedLibrary, AnEntryTheLibraryLacksIsNamedInTheFault) {
    Folder folder;
    const host::Library library(folder.install("Tail", design()).string());
    EXPECT_NE(library.entry("VSTPluginMain"), nullptr);
    EXPECT_EQ(library.symbol("clap_entry"), nullptr);
    try {
        library.entry("clap_entry");
        ADD_FAILURE() << "an entry the library does not export";
    } catch (const host::HostError& error) {
        EXPECT_EQ(error.fault(), host::HostError::Fault::NoEntry);
        EXPECT_STREQ(error.what(), "the library has no clap_entry");
    }
}

TEST(LoadedLibrary, OnlyTheLastHolderOfAHandleClosesIt) {
    Folder folder;
    const fs::path first = folder.install("First", design());
    const fs::path second = folder.install("Second", design());
    {
        host::Library a(first.string());
        host::Library moved(std::move(a));
        EXPECT_FALSE(a.loaded());
        EXPECT_EQ(a.symbol("VSTPluginMain"), nullptr);
        { host::Library gone(std::move(a)); }  // holds nothing, closes nothing
        EXPECT_TRUE(mapped(first));
        EXPECT_NE(moved.entry("VSTPluginMain"), nullptr);

        host::Library b(second.string());
        b = std::move(moved);  // lets go of its own first
        EXPECT_FALSE(mapped(second));
        EXPECT_TRUE(mapped(first));
        EXPECT_NE(b.entry("VSTPluginMain"), nullptr);
    }
    EXPECT_FALSE(mapped(first));
    EXPECT_FALSE(mapped(second));
}

}  // namespace
}  // namespace morvane::test
