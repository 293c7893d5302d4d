#include <poll.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "platform/sync/kernel_object.h"
#include "platform/sync/sync.h"

namespace {

using Clock = std::chrono::steady_clock;

// poll's timeout for what is left until the deadline, rounded up so that it never wakes
// just before the deadline and has to sleep again.
int PollTimeout(bool forever, Clock::time_point deadline) {
    if (forever) return -1;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (handles == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS || waitAll) return WAIT_FAILED;
    for (DWORD i = 0; i < count; ++i) {
        if (handles[i] == nullptr || handles[i] == INVALID_HANDLE_VALUE) return WAIT_FAILED;
    }
    std::array<pollfd, MAXIMUM_WAIT_OBJECTS> watched{};
    const bool forever = milliseconds == INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
    for (;;) {
        bool lookAgainSoon = false;
        for (DWORD i = 0; i < count; ++i) {
            if (handles[i]->SignalledBesidesDescriptor()) return WAIT_OBJECT_0 + i;
            // poll passes over a negative descriptor.
            watched[i] = {handles[i]->WaitDescriptor(), POLLIN, 0};
            if (watched[i].fd < 0) lookAgainSoon = true;
        }
        int timeout = PollTimeout(forever, deadline);
        if (lookAgainSoon && (timeout < 0 || timeout > kLookAgainMilliseconds)) timeout = kLookAgainMilliseconds;
        const int ready = poll(watched.data(), count, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WAIT_FAILED;
        }
        if (ready == 0) {
            if (!forever && Clock::now() >= deadline) return WAIT_TIMEOUT;
            continue;
        }
        for (DWORD i = 0; i < count; ++i) {
            if ((watched[i].revents & POLLNVAL) != 0) return WAIT_FAILED;
            // What woke the poll may have stopped being the object's while it slept (the
            // job went to the background): looked at again.
            if (watched[i].revents != 0 && handles[i]->WaitDescriptor() < 0) continue;
            // The end of an input or a hang-up counts as signalled, as readable does.
            if (watched[i].revents != 0) return WAIT_OBJECT_0 + i;
        }
    }
}
