#include "graphkit/console_control.h"

#include <atomic>

#include "graphkit/recording_guard.h"

namespace {

// The handler runs on a thread of its own: whether an event came, and the event that
// wakes the key wait, made before the handler is installed and never closed.
std::atomic<bool> requested{false};
HANDLE hRequested = nullptr;

BOOL WINAPI OnConsoleControl(DWORD /*controlType*/) {
    // A second event, while the first one waits for the file, is not waited for: the
    // system's handling ends the process at once, as that event does.
    if (requested.exchange(true)) return FALSE;
    if (hRequested != nullptr) SetEvent(hRequested);
    // Here, or on the program's thread if that stops the graph first: either way this
    // returns once the file is finished, however long the disk takes.
    StopRecording();
    // Not handled here: the system's own handling ends the process as the event does.
    return FALSE;
}

}  // namespace

HRESULT WatchConsoleControl() {
    static bool installed = false;
    if (installed) return S_OK;
    if (hRequested == nullptr) hRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) return HRESULT_FROM_WIN32(GetLastError());
    installed = true;
    return S_OK;
}

bool ConsoleControlRequested() { return requested; }

HANDLE ConsoleControlEvent() { return hRequested; }

void FinishConsoleControl() {
    if (!requested) return;
    // The handler's thread ends the process; this one must not end it first, with an
    // exit status of its own.
    for (;;) Sleep(INFINITE);
}
