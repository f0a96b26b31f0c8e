#include "crash/fault_post_library.h"

#include <dlfcn.h>

namespace crash {
namespace {

// The library last opened with both exports. It stays loaded while the
// process ends: the reporter it made may still run code of it until then.
class LoadedLibrary {
public:
    constexpr LoadedLibrary() = default;
    ~LoadedLibrary() { close(handle_); }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // Takes over `handle`; a library opened before is let go (dlopen counts
    // references, so the same library stays loaded).
    void keep(void* handle)
    {
        void* previous = handle_;
        handle_ = handle;
        close(previous);
    }

    static void close(void* handle)
    {
        if (handle)
            dlclose(handle);
    }

private:
    void* handle_ = nullptr;
};

constinit LoadedLibrary g_library;

} // namespace

bool load_fault_post_library(const char* path, FaultPostExports& exports)
{
    if (!path || path[0] != '/')
        return false;  // never searched for along the library path
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return false;
    auto create_dump_report = reinterpret_cast<CreateDumpReportFunction>(dlsym(handle, kCreateDumpReportSymbol));
    auto create_reporter = reinterpret_cast<CreateFaultPostrFunction>(dlsym(handle, kCreateFaultPostrSymbol));
    if (!create_dump_report && !create_reporter) {
        LoadedLibrary::close(handle);
        return false;
    }
    g_library.keep(handle);
    exports.create_dump_report = create_dump_report;
    exports.create_reporter = create_reporter;
    return true;
}

} // namespace crash
