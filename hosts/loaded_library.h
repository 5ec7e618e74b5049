// The one way our hosts hold a plug-in's library: opened with the flags a
// host application uses (RTLD_NOW | RTLD_LOCAL, so a missing symbol fails
// the load and nothing leaks into the next library's lookups; LoadLibrary on
// Windows), its entry looked up by name, the system's reason kept when the
// load is refused, closed once when the holder goes. The VST 2, CLAP and LV2
// hosts and the Windows host all load through it, so a fix to loading is made
// once. It needs nothing beyond the C++ library and the OS.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <stdexcept>
#include <string>
#include <utility>

namespace morvane::host {

// What went wrong; each tool words it and exits in its own way. `detail` is
// the system's reason for a refused load.
class HostError : public std::runtime_error {
public:
    enum class Fault { LoadRefused, NoEntry, NoEffect, NotAnEffect, TextOverrun };

    HostError(Fault fault, const std::string& text, const std::string& detail = {})
        : std::runtime_error(text), fault_(fault), detail_(detail) {}
    Fault fault() const { return fault_; }
    const std::string& detail() const { return detail_; }

private:
    Fault fault_;
    std::string detail_;
};

// Move-only: exactly one holder closes a handle, and a moved-from one holds
// nothing.
class Library {
public:
    explicit Library(const std::string& path) {
#ifdef _WIN32
        handle_ = LoadLibraryA(path.c_str());
        if (!handle_) {
            throw HostError(HostError::Fault::LoadRefused, "the plug-in library was refused",
                            std::to_string(GetLastError()));
        }
#else
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* reason = dlerror();
            throw HostError(HostError::Fault::LoadRefused, "the plug-in library was refused", reason ? reason : "");
        }
#endif
    }
    ~Library() { close(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Library& operator=(Library&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }

    bool loaded() const { return handle_ != nullptr; }

    // The exported symbol, or null where there is none (or nothing is held).
    void* symbol(const char* name) const {
        if (!handle_) return nullptr;
#ifdef _WIN32
        return reinterpret_cast<void*>(GetProcAddress(handle_, name));
#else
        return dlsym(handle_, name);
#endif
    }

    // A format's one entry point; a library without it is not that format's.
    void* entry(const char* name) const {
        void* found = symbol(name);
        if (!found) throw HostError(HostError::Fault::NoEntry, std::string("the library has no ") + name);
        return found;
    }

private:
    void close() {
        if (!handle_) return;
#ifdef _WIN32
        FreeLibrary(handle_);
#else
        dlclose(handle_);
#endif
        handle_ = nullptr;
    }

#ifdef _WIN32
    HMODULE handle_ = nullptr;
#else
    void* handle_ = nullptr;
#endif
};

}  // namespace morvane::host
