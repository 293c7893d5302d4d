#include "tests/support/disk_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace support {
namespace {

class Gate {
public:
    void Close(bool closed) {
        {
            std::lock_guard held(lock_);
            closed_ = closed;
        }
        changed_.notify_all();
    }
    void Pass() {
        std::unique_lock held(lock_);
        changed_.wait(held, [this] { return !closed_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool closed_ = false;
};

Gate& Writes() {
    static Gate gate;
    return gate;
}

Gate& Syncs() {
    static Gate gate;
    return gate;
}

std::atomic<std::size_t> writesMade{0};

std::chrono::milliseconds SyncDelay() {
    static const std::chrono::milliseconds delay = [] {
        const char* value = std::getenv(kSyncDelayVariable);
        return std::chrono::milliseconds(value != nullptr ? std::atoi(value) : 0);
    }();
    return delay;
}

template <class Function>
Function Real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void Log(const char* line) {
    static const char* const path = std::getenv(kLogVariable);
    if (path == nullptr) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const ssize_t ignored = ::write(fd, line, std::strlen(line));
    static_cast<void>(ignored);
    ::close(fd);
}

// A write through the gate of a stalled disk, counted.
template <class Write>
ssize_t GatedWrite(Write write) {
    Writes().Pass();
    const ssize_t written = write();
    ++writesMade;
    return written;
}

int SlowSync(int (*real)(int), int fd) {
    Syncs().Pass();
    std::this_thread::sleep_for(SyncDelay());
    Log("sync\n");
    return real(fd);
}

}  // namespace

void StallWrites(bool stalled) { Writes().Close(stalled); }
void StallSyncs(bool stalled) { Syncs().Close(stalled); }
std::size_t WritesMade() { return writesMade.load(); }

}  // namespace support

// These take the place of the C library's functions for the whole program.
extern "C" ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
    static const auto real = support::Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return support::GatedWrite([&] { return real(fd, data, length, offset); });
}

extern "C" ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset) {
    static const auto real = support::Real<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
    return support::GatedWrite([&] { return real(fd, parts, count, offset); });
}

extern "C" int fdatasync(int fd) {
    static const auto real = support::Real<int (*)(int)>("fdatasync");
    return support::SlowSync(real, fd);
}

extern "C" int fsync(int fd) {
    static const auto real = support::Real<int (*)(int)>("fsync");
    return support::SlowSync(real, fd);
}
