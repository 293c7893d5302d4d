#include "platform/com/local_limits.h"

#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/com/status.h"

namespace platform {

namespace {

std::string ErrorWords(int error) {
    char buffer[128];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

// A write past the limit on file size would end the process with SIGXFSZ, a file half
// written and its header behind: ignored, the write fails with EFBIG instead, and the
// recording ends as on a full disk, its file finished. From the start of the process, so
// that the console's lines into a file past the limit are dropped too, as on a console
// that is gone, rather than ending the program before its file is even made.
__attribute__((constructor)) void FailWritesPastTheFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace

// A thread the system cannot give is ERROR_NOT_ENOUGH_MEMORY on the platform: what its
// thread start fails with when no stack or no other thread can be had.
HRESULT ThreadStartStatus() { return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY); }

HRESULT TooManyFilesStatus() { return HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES); }

HRESULT FileTooLargeStatus() { return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA); }

Failure FailThreadStart(const std::string& job, int error) {
    return {ThreadStartStatus(), "Cannot start a thread " + job + ": " + ErrorWords(error) +
                                     " (this process may start no more threads, see ulimit -u, or has no memory "
                                     "left for one, see ulimit -v)."};
}

Failure FailOutOfMemory(const std::string& job) {
    return {E_OUTOFMEMORY, "There is not enough memory " + job +
                               " (the limit on this process's memory, see ulimit -v, may be too low)."};
}

Failure FailTooManyFiles(const std::string& job, int error) {
    return {TooManyFilesStatus(), "Cannot open another file or socket " + job + ": " + LocalLimitWords(error) + "."};
}

Failure FailFileTooLarge(const std::string& path, std::uint64_t size) {
    rlimit limit{};
    const bool processLimit =
        ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size >= limit.rlim_cur;
    const std::string whose = processLimit
                                  ? "the largest file this process may write (its limit on file size, see ulimit -f)"
                                  : "the largest file the file system holding it takes";
    return {FileTooLargeStatus(), "Cannot write to '" + path + "' past " + std::to_string(size) + " bytes, " + whose +
                                      ", so the recording was stopped there."};
}

bool IsLocalLimit(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN; }

namespace {

// How many descriptors the process has open, and may have at most; 0 and 0 where it
// cannot tell. Looking takes one: a process that cannot have it is at its limit.
std::pair<rlim_t, rlim_t> Descriptors() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {0, 0};
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (descriptors == nullptr)
        return errno == EMFILE ? std::pair{limit.rlim_cur, limit.rlim_cur} : std::pair{0ul, 0ul};
    rlim_t open = 0;
    while (const dirent* entry = ::readdir(descriptors)) open += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(descriptors);
    return {open, limit.rlim_cur};
}

}  // namespace

bool DescriptorsLeft(unsigned wanted) {
    const auto [open, most] = Descriptors();
    return most == 0 || open + wanted <= most;
}

bool MemoryLeft(std::size_t bytes) {
    void* probe = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return errno != ENOMEM;
    ::munmap(probe, bytes);
    return true;
}

// Two descriptors, as a pipe or a socket pair takes. A step that failed (a client
// library's context) gives back what it had taken, which may be more: a process within
// sixteen descriptors of its limit was at it, on a system whose limit is a thousand or
// more.
int LimitReachedNow(std::size_t memory) {
    int probe[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, probe) != 0) return IsLocalLimit(errno) ? errno : 0;
    ::close(probe[0]);
    ::close(probe[1]);
    if (!DescriptorsLeft(16)) return EMFILE;
    return MemoryLeft(memory) ? 0 : ENOMEM;
}

std::string LocalLimitWords(int error) {
    switch (error) {
        case EMFILE:
            return ErrorWords(error) + " (this process's limit on open files was reached, see ulimit -n)";
        case ENFILE:
            return ErrorWords(error) + " (the system's limit on open files was reached)";
        case ENOMEM:
            return ErrorWords(error) + " (the limit on this process's memory, see ulimit -v, may be too low)";
        default:
            return ErrorWords(error) + " (this process may start no more threads, see ulimit -u)";
    }
}

Failure FailLocalLimit(int error, const std::string& job) {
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
