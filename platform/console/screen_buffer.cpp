#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/console/console.h"
#include "platform/console/terminal.h"
#include "platform/sync/kernel_object.h"
#include "platform/sync/sync.h"

namespace {

// The descriptor of standard output or error, where the handle is one of them; -1 otherwise.
int OutputDescriptor(HANDLE console) {
    if (console == nullptr || console == INVALID_HANDLE_VALUE) return -1;
    if (console != GetStdHandle(STD_OUTPUT_HANDLE) && console != GetStdHandle(STD_ERROR_HANDLE)) return -1;
    return console->WaitDescriptor();
}

// The output is a terminal of which this process is in the foreground.
bool DrawableOutput(HANDLE console) {
    const int fd = OutputDescriptor(console);
    return fd >= 0 && platform::console::InForegroundOf(fd);
}

short Clamped(unsigned value) { return static_cast<short>(std::min(value, 0x7FFFu)); }

}  // namespace

BOOL GetConsoleMode(HANDLE console, DWORD* mode) {
    if (mode == nullptr || !DrawableOutput(console)) return FALSE;
    *mode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
    const char* term = std::getenv("TERM");
    if (term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0) *mode |= ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    return TRUE;
}

BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info) {
    if (info == nullptr || !DrawableOutput(console)) return FALSE;
    winsize size{};
    if (ioctl(OutputDescriptor(console), TIOCGWINSZ, &size) != 0) return FALSE;
    // A terminal that does not know its size (a serial line) is taken as the usual one.
    const unsigned columns = size.ws_col > 0 ? size.ws_col : 80;
    const unsigned rows = size.ws_row > 0 ? size.ws_row : 24;
    *info = {};
    info->dwSize = {Clamped(columns), Clamped(rows)};
    info->srWindow = {0, 0, static_cast<short>(Clamped(columns) - 1), static_cast<short>(Clamped(rows) - 1)};
    info->dwMaximumWindowSize = info->dwSize;
    return TRUE;
}
