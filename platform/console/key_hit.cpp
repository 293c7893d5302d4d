#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console/console.h"
#include "platform/console/console_use.h"
#include "platform/console/control_signals.h"
#include "platform/console/terminal.h"

int _kbhit() {
    platform::console::UseConsole();
    // The window closed while the shell that started us stays (it ignores SIGHUP): no
    // signal comes, but the terminal says so.
    if (platform::console::TerminalHungUp()) {
        platform::console::TerminalClosed();
        return 0;
    }
    const bool terminal = isatty(STDIN_FILENO) != 0;
    // What is typed into the terminal of a job in the background is the shell's.
    if (terminal && !platform::console::InForegroundOf(STDIN_FILENO)) return 0;
    int pending = 0;
    // A terminal, pipe, socket or file: what is there to read counts, and nothing is read,
    // so it stays for whoever reads next. The end of the input is no key: a program started
    // with its input at an end (</dev/null, nohup) records until it is told to stop. An
    // input whose bytes cannot be counted without reading them (a device) gives no key.
    if (ioctl(STDIN_FILENO, FIONREAD, &pending) == 0 && pending > 0) return 1;
    return terminal && platform::console::HeldKeys() > 0 ? 1 : 0;
}
