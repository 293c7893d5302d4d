#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console/console.h"
#include "platform/console/console_use.h"
#include "platform/console/terminal.h"

int _kbhit() {
    platform::console::UseConsole();
    if (isatty(STDIN_FILENO)) {
        int pending = 0;
        if (ioctl(STDIN_FILENO, FIONREAD, &pending) == 0 && pending > 0) return 1;
        return platform::console::HeldKeys() > 0 ? 1 : 0;
    }
    // A pipe or a file: what is there to read, or the end of it, is the key. Nothing is
    // read, so the input stays for whoever reads it next.
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0) return 0;
    return (input.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0 ? 1 : 0;
}
