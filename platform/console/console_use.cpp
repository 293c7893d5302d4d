#include "platform/console/console_use.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/console/terminal.h"

namespace platform::console {
namespace {

// A standard stream that was closed leaves its number free, and the next file, socket
// or eventfd the process opens would take it: the console's lines would then go into
// the recording or the sound server's connection, or wake its loop. The null device
// holds the number instead, from before main, since the platform opens descriptors
// (the sound server's loop among them) before the console's first use. Holding a number
// changes nothing for a program that never uses the console.
__attribute__((constructor(101))) void HoldClosedStandardStreams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null < 0 || null == fd) continue;
        dup2(null, fd);
        close(null);
    }
}

}  // namespace

// Done on first use, not in a static initialiser, as the terminal's modes are: a program
// that never uses the console keeps the process as it was given.
void UseConsole() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A console that is gone never ends a recording: a write to a pipe nobody reads
        // any more fails with EPIPE, and what could not be written is dropped.
        signal(SIGPIPE, SIG_IGN);
    });
    TakeTerminal();
}

}  // namespace platform::console
