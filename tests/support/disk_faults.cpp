/*
 * Replaces pwrite, pwritev, fdatasync and fsync for the whole program and puts faults in front of
 * the real functions. Writes go through GatedWrite, which waits at a gate, trims the request to
 * the set end, makes the real call, then counts and logs it. Syncs go through SlowSync, which
 * waits at a second gate, sleeps, syncs and can turn the result into a failure. The faults are
 * process-wide gates and atomics that a test changes while other threads write.
 */
#include "tests/support/disk_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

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

// Built at first use, so a write made while other files' globals are still being set up finds a
// finished gate.
Gate& Writes() {
    static Gate gate;
    return gate;
}

Gate& Syncs() {
    static Gate gate;
    return gate;
}

// These have constant initial values, so no later start-up step overwrites what
// TakeWritesAsTheEnvironmentSays stores before main.
std::atomic<std::size_t> writesMade{0};
std::atomic<std::uint64_t> writeEnd{kNoEnd};
std::atomic<int> writeError{ENOSPC};
std::atomic<bool> syncsFail{false};

struct NamedError {
    const char* name;
    int error;
};
constexpr NamedError kWriteErrors[] = {
    {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EIO", EIO}, {"EFBIG", EFBIG}, {"EROFS", EROFS},
};

// A real program's disk is set through its environment, before its main.
__attribute__((constructor)) void TakeWritesAsTheEnvironmentSays() {
    const char* end = std::getenv(kWriteEndVariable);
    if (end == nullptr) return;
    int error = ENOSPC;
    if (const char* name = std::getenv(kWriteErrorVariable); name != nullptr) {
        const auto* named = std::find_if(std::begin(kWriteErrors), std::end(kWriteErrors),
                                         [name](const NamedError& e) { return std::strcmp(e.name, name) == 0; });
        // An unknown name stops the program before main, so a misspelt setting cannot run as a
        // test of a different error.
        if (named == std::end(kWriteErrors)) {
            std::fprintf(stderr, "disk_faults: %s=%s is none of the errors it knows\n", kWriteErrorVariable, name);
            std::abort();
        }
        error = named->error;
    }
    TakeWritesUpTo(std::strtoull(end, nullptr, 10), error);
}

std::chrono::milliseconds SyncDelay() {
    static const std::chrono::milliseconds delay = [] {
        const char* value = std::getenv(kSyncDelayVariable);
        return std::chrono::milliseconds(value != nullptr ? std::atoi(value) : 0);
    }();
    return delay;
}

// RTLD_NEXT looks past this object for the name; a plain lookup could find the replacement below,
// which would then call itself.
template <class Function>
Function Real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Uses write on an append-mode descriptor, not pwrite, so a log line neither waits at the gate nor
// counts as a write.
void Log(const char* line) {
    static const char* const path = std::getenv(kLogVariable);
    if (path == nullptr) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const ssize_t ignored = ::write(fd, line, std::strlen(line));
    static_cast<void>(ignored);
    ::close(fd);
}

// The end of the data a RIFF header counts: the offset after its "data" chunk's head
// plus the size it states; 0 for bytes that begin no RIFF file.
std::uint64_t CountedEnd(const unsigned char* bytes, std::size_t length) {
    if (length < 12 || std::memcmp(bytes, "RIFF", 4) != 0) return 0;
    for (std::size_t at = 12; at + 8 <= length;) {
        std::uint32_t size = 0;
        // The size is little-endian, so it is built from its last byte down: 80 25 00 00 gives
        // 0x2580, which is 9600.
        for (int i = 3; i >= 0; --i) size = size << 8 | bytes[at + 4 + i];
        // With a 16-byte chunk at 12, the next head is at 12 + 8 + 16 = 36; a data chunk there of
        // 9600 bytes ends at 9644.
        if (std::memcmp(bytes + at, "data", 4) == 0) return at + 8 + size;
        // An odd-sized chunk is followed by a pad byte: size 5 moves on by 14.
        at += 8 + size + (size & 1);
    }
    return 0;
}

void LogWrite(off_t offset, ssize_t written, const struct iovec* first) {
    if (written <= 0) return;
    char line[96];
    const std::uint64_t counted =
        offset == 0 ? CountedEnd(static_cast<const unsigned char*>(first->iov_base), first->iov_len) : 0;
    if (counted != 0) {
        std::snprintf(line, sizeof line, "header %llu\n", static_cast<unsigned long long>(counted));
    } else {
        std::snprintf(line, sizeof line, "write %lld %lld\n", static_cast<long long>(offset),
                      static_cast<long long>(offset + written));
    }
    Log(line);
}

// A write through the gate of a stalled disk, counted, cut where a short-writing disk
// ends. `parts` are what is asked; `write` writes the parts it is given.
template <class Write>
ssize_t GatedWrite(const struct iovec* parts, int count, off_t offset, Write write) {
    Writes().Pass();
    std::vector<iovec> taken(parts, parts + count);
    const std::uint64_t end = writeEnd.load();
    if (end != kNoEnd) {
        // The comparison comes before the subtraction, which is unsigned and would wrap for an
        // offset past the end.
        std::uint64_t room = offset < 0 || static_cast<std::uint64_t>(offset) >= end ? 0 : end - offset;
        std::size_t asked = 0;
        // With end 1000, a write at 900 of parts of 60 and 80 bytes has room for 100 and keeps 60
        // and 40; the next write, at 1000, has no room and fails.
        for (iovec& part : taken) {
            asked += part.iov_len;
            part.iov_len = std::min<std::uint64_t>(part.iov_len, room);
            room -= part.iov_len;
        }
        if (asked > 0 && taken.front().iov_len == 0) {
            errno = writeError.load();
            return -1;
        }
    }
    const ssize_t written = write(taken.data(), static_cast<int>(taken.size()));
    ++writesMade;
    if (count > 0) LogWrite(offset, written, parts);
    return written;
}

int SlowSync(int (*real)(int), int fd) {
    // A sync covers what was written before it was called, however long it then takes.
    Log("sync-start\n");
    // The start is logged before the gate, so a test can see from the log that a sync is being
    // held.
    Syncs().Pass();
    std::this_thread::sleep_for(SyncDelay());
    int result = real(fd);
    if (syncsFail.load()) {
        errno = EIO;
        result = -1;
    }
    Log("sync-end\n");
    return result;
}

}  // namespace

void StallWrites(bool stalled) { Writes().Close(stalled); }
void StallSyncs(bool stalled) { Syncs().Close(stalled); }
std::size_t WritesMade() { return writesMade.load(); }
void TakeWritesUpTo(std::uint64_t end, int error) {
    // The error is stored first, so a writer that loads the new end also gets its error.
    writeError.store(error);
    writeEnd.store(end);
}
void FailSyncs(bool failing) { syncsFail.store(failing); }

}  // namespace support

// These take the place of the C library's functions for the whole program.
extern "C" ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
    static const auto real = support::Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    const iovec part{const_cast<void*>(data), length};
    return support::GatedWrite(
        &part, 1, offset, [&](const iovec* taken, int) { return real(fd, taken->iov_base, taken->iov_len, offset); });
}

extern "C" ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset) {
    static const auto real = support::Real<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
    return support::GatedWrite(parts, count, offset,
                               [&](const iovec* taken, int n) { return real(fd, taken, n, offset); });
}

extern "C" int fdatasync(int fd) {
    static const auto real = support::Real<int (*)(int)>("fdatasync");
    return support::SlowSync(real, fd);
}

extern "C" int fsync(int fd) {
    static const auto real = support::Real<int (*)(int)>("fsync");
    return support::SlowSync(real, fd);
}
