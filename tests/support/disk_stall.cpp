/*
 * Puts a gate in front of the C library's pwrite. StallDisk sets a flag under a mutex and wakes
 * the waiters; pwrite sleeps until the flag is clear, then forwards its arguments to the real
 * function.
 */
#include "tests/support/disk_stall.h"

#include <dlfcn.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace support {
namespace {

struct Stall {
    std::mutex lock;
    std::condition_variable changed;
    bool stalled = false;
};

Stall& TheStall() {
    static Stall stall;
    return stall;
}

}  // namespace

void StallDisk(bool stalled) {
    Stall& stall = TheStall();
    {
        std::lock_guard held(stall.lock);
        stall.stalled = stalled;
    }
    stall.changed.notify_all();
}

}  // namespace support

// Takes the place of the C library's pwrite for the whole program.
extern "C" ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
    using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
    // RTLD_NEXT finds the definition after this one; calling pwrite by name would recurse.
    static const auto real = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, "pwrite"));
    {
        support::Stall& stall = support::TheStall();
        std::unique_lock held(stall.lock);
        stall.changed.wait(held, [&] { return !stall.stalled; });
    }
    return real(fd, data, length, offset);
}
