/*
 * Loads a library at run time, finds its functions by name, and keeps the first attempt's outcome
 * for later callers.
 */
#include "platform/audio/client_library.h"

#include <dlfcn.h>

#include <cerrno>
#include <mutex>

namespace platform::audio {

void* OpenClientLibrary(const char* soname, std::string* why) {
    errno = 0;
    void* handle = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        // Saved first, since dlerror and building the string may change errno.
        const int opening = errno;
        const char* error = dlerror();
        *why = error != nullptr ? error : std::string("cannot load ") + soname;
        errno = opening;
    }
    return handle;
}

void* FindClientFunction(void* handle, const char* soname, const char* symbol, std::string* why) {
    void* function = dlsym(handle, symbol);
    if (function == nullptr) {
        *why = std::string(soname) + " has no " + symbol;
        // The caller's handle is spent after this: it must neither be used nor closed again.
        dlclose(handle);
    }
    return function;
}

bool OpenedOnce::Open(const std::function<bool(std::string*)>& open, std::string* why) {
    std::call_once(once_, [&] {
        // Returning false still completes the call_once, so a failure is never retried.
        opened_ = open(&failure_);
        failedWith_ = opened_ ? 0 : errno;
    });
    if (!opened_) {
        *why = failure_;
        errno = failedWith_;
    }
    return opened_;
}

}  // namespace platform::audio
