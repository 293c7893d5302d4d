#include "graphkit/console_control.h"

#include <atomic>

namespace {

constexpr DWORD kPollMilliseconds = 10;
// The system ends a process a few seconds after the window was closed: the releases
// must be done well within that.
constexpr DWORD kGraceMilliseconds = 4000;

// The handler runs on a thread of its own, so this is the program's one piece of shared
// state: the event that asked it to end, and whether the releases are done.
std::atomic<bool> requested{false};
std::atomic<bool> released{false};
// Wakes the key wait; made before the handler is installed and never closed.
HANDLE hRequested = nullptr;

BOOL WINAPI OnConsoleControl(DWORD /*controlType*/) {
    requested = true;
    if (hRequested != nullptr) SetEvent(hRequested);
    for (DWORD waited = 0; !released && waited < kGraceMilliseconds; waited += kPollMilliseconds) {
        Sleep(kPollMilliseconds);
    }
    // Not handled here: the system's own handling ends the process as the event does.
    return FALSE;
}

}  // namespace

void WatchConsoleControl() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    hRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool ConsoleControlRequested() { return requested; }

HANDLE ConsoleControlEvent() { return hRequested; }

void FinishConsoleControl() {
    if (!requested) return;
    released = true;
    // The handler's thread ends the process; this thread only waits for that.
    Sleep(kGraceMilliseconds + 1000);
}
