#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/sync/kernel_object.h"
#include "platform/sync/sync.h"

namespace {

// Signalled while the eventfd's counter is above zero: SetEvent adds to it, ResetEvent
// reads it back to zero, and a wait only polls it, so a wait takes nothing away.
class ManualResetEvent final : public HANDLE__ {
public:
    explicit ManualResetEvent(int fd) : fd_(fd) {}
    ~ManualResetEvent() override { close(fd_); }
    int WaitDescriptor() const override { return fd_; }

    bool Set() const {
        const std::uint64_t one = 1;
        return write(fd_, &one, sizeof one) == sizeof one;
    }
    void Reset() const {
        std::uint64_t count = 0;
        // Non-blocking: an event that is not set has nothing to read.
        while (read(fd_, &count, sizeof count) == sizeof count) {
        }
    }

private:
    const int fd_;
};

ManualResetEvent* EventOf(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    return dynamic_cast<ManualResetEvent*>(handle);
}

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    if (!manualReset || name != nullptr) return nullptr;
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return nullptr;
    auto* event = new ManualResetEvent(fd);
    if (initialState) event->Set();
    return event;
}

BOOL SetEvent(HANDLE handle) {
    const ManualResetEvent* event = EventOf(handle);
    return event != nullptr && event->Set() ? TRUE : FALSE;
}

BOOL ResetEvent(HANDLE handle) {
    const ManualResetEvent* event = EventOf(handle);
    if (event == nullptr) return FALSE;
    event->Reset();
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return FALSE;
    handle->Close();
    return TRUE;
}
