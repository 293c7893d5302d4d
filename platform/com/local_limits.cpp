#include "platform/com/local_limits.h"

#include <cerrno>
#include <cstring>

#include "platform/com/error_text.h"
#include "platform/com/status.h"

namespace platform {

namespace {

std::string ErrorWords(int error) {
    char buffer[128];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

// A thread the system cannot give is ERROR_NOT_ENOUGH_MEMORY on the platform: what its
// thread start fails with when no stack or no other thread can be had.
HRESULT ThreadStartStatus() { return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY); }

HRESULT TooManyFilesStatus() { return HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES); }

HRESULT FailThreadStart(const std::string& job, int error) {
    const HRESULT hr = ThreadStartStatus();
    SetErrorTextUtf8(hr, "Cannot start a thread " + job + ": " + ErrorWords(error) +
                             " (this process may start no more threads, see ulimit -u, or has no memory left "
                             "for one, see ulimit -v).");
    return hr;
}

HRESULT FailOutOfMemory(const std::string& job) {
    SetErrorTextUtf8(E_OUTOFMEMORY, "There is not enough memory " + job +
                                        " (the limit on this process's memory, see ulimit -v, may be too low).");
    return E_OUTOFMEMORY;
}

HRESULT FailTooManyFiles(const std::string& job, int error) {
    const HRESULT hr = TooManyFilesStatus();
    const std::string limit = error == ENFILE ? "the system's limit on open files was reached"
                                              : "this process's limit on open files was reached, see ulimit -n";
    SetErrorTextUtf8(hr, "Cannot open another file or socket " + job + ": " + ErrorWords(error) + " (" + limit + ").");
    return hr;
}

bool IsLocalLimit(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN; }

HRESULT FailLocalLimit(int error, const std::string& job) {
    switch (error) {
        case EMFILE:
        case ENFILE:
            return FailTooManyFiles(job, error);
        case ENOMEM:
            return FailOutOfMemory(job);
        case EAGAIN:
            return FailThreadStart(job, error);
        default:
            return S_OK;
    }
}

}  // namespace platform
