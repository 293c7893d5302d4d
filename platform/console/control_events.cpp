#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/status.h"
#include "platform/console/console.h"
#include "platform/console/console_use.h"
#include "platform/console/control_signals.h"
#include "platform/console/terminal.h"
#include "platform/sync/thread.h"

namespace {

struct SignalEvent {
    int signal;
    DWORD event;
};

// SIGQUIT is what Ctrl+\ sends, the nearest thing to Ctrl+Break; SIGHUP is the
// terminal going away, as closing the console window is.
constexpr SignalEvent kSignalEvents[] = {
    {SIGINT, CTRL_C_EVENT},
    {SIGQUIT, CTRL_BREAK_EVENT},
    {SIGHUP, CTRL_CLOSE_EVENT},
    {SIGTERM, CTRL_SHUTDOWN_EVENT},
};

// Every other signal sent from outside whose default ends the process ends it as
// SIGTERM does, once the file is finished: left to its default, it would end the
// process with the header behind the data and the terminal in raw mode. SIGPIPE is
// ignored (a console that is gone never stops a recording) and SIGXFSZ too (a write
// past the file-size limit fails instead); the faults a process raises on itself
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) cannot wait for a thread.
constexpr int kOtherEndingSignals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                       SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};

// The event a watched signal brings.
SignalEvent EventOf(int number) {
    for (const SignalEvent& entry : kSignalEvents)
        if (entry.signal == number) return entry;
    return {number, CTRL_SHUTDOWN_EVENT};
}

// The same signal again within this moment is the same event: when its terminal closes,
// a job started by bash gets SIGHUP from bash and a second one from the kernel half a
// millisecond later, and a second event would end the process before its file is done.
constexpr std::chrono::milliseconds kSameEventWithin{200};

struct Handlers {
    std::mutex lock;
    std::vector<PHANDLER_ROUTINE> routines;
    bool ignoreCtrlC = false;
};

// Never destroyed: the signal thread may still use it while the process exits.
Handlers& TheHandlers() {
    static auto* handlers = new Handlers;
    return *handlers;
}

sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const SignalEvent& entry : kSignalEvents) sigaddset(&set, entry.signal);
    for (const int number : kOtherEndingSignals) sigaddset(&set, number);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) sigaddset(&set, number);
    // Stopping and continuing the job: the terminal is handed back while stopped.
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    return set;
}

[[noreturn]] void EndAsSignal(int number) {
    platform::console::LeaveTerminal();
    ::signal(number, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    raise(number);
    // Pending now, and delivered on unblocking: the process ends as that signal ends it.
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    _exit(128 + number);
}

void StopJob() {
    platform::console::RestoreTerminal();
    ::signal(SIGTSTP, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, SIGTSTP);
    raise(SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    // Stopped until SIGCONT; then the signal is watched again.
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

void Deliver(const SignalEvent& entry) {
    Handlers& handlers = TheHandlers();
    std::vector<PHANDLER_ROUTINE> routines;
    {
        std::lock_guard guard(handlers.lock);
        if (entry.event == CTRL_C_EVENT && handlers.ignoreCtrlC) return;
        routines = handlers.routines;
    }
    bool handled = false;
    for (auto routine = routines.rbegin(); routine != routines.rend() && !handled; ++routine) {
        handled = (*routine)(entry.event) != FALSE;
    }
    // The platform ends the process after the close and shutdown events whatever the
    // handlers answered; the others only when no handler took them.
    if (!handled || entry.event == CTRL_CLOSE_EVENT || entry.event == CTRL_SHUTDOWN_EVENT) EndAsSignal(entry.signal);
}

// Whether this signal repeats the one before within the moment that makes it the same
// event. A repeat does not move the moment on: a third one later is an event again.
bool RepeatsTheLast(int number) {
    using Clock = std::chrono::steady_clock;
    static std::mutex lock;
    static int last = 0;
    static Clock::time_point lastAt;
    std::lock_guard guard(lock);
    const Clock::time_point now = Clock::now();
    if (number == last && now - lastAt < kSameEventWithin) return true;
    last = number;
    lastAt = now;
    return false;
}

// Each event's handlers run on a thread of their own, as the platform starts one for
// each event: a second signal reaches the handlers while the first one's still wait
// (for a recording to be finished, say), and can end the process at once.
void Dispatch(int number) {
    if (RepeatsTheLast(number)) return;
    const SignalEvent entry = EventOf(number);
    // With no thread to be had, the handlers run here: the file is still finished,
    // though a second signal waits for them.
    std::thread handlers;
    if (FAILED(platform::StartThread(&handlers, "signal handler", "for a signal", [entry] { Deliver(entry); }))) {
        Deliver(entry);
        return;
    }
    handlers.detach();
}

void WatchSignals(sigset_t watched) {
    for (;;) {
        int number = 0;
        if (sigwait(&watched, &number) != 0) continue;
        if (number == SIGTSTP) {
            StopJob();
        } else if (number == SIGCONT) {
            platform::console::RetakeTerminal();
        } else {
            Dispatch(number);
        }
    }
}

// The signals are blocked in the calling thread, which every later thread inherits,
// and taken by sigwait on a thread of their own. Without that thread they stay as they
// were, and the handler is not installed.
bool StartWatching() {
    static std::once_flag once;
    static bool watching = false;
    std::call_once(once, [] {
        const sigset_t watched = WatchedSignals();
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &watched, &before);
        std::thread watcher;
        const platform::Failure started = platform::StartThread(
            &watcher, "signals", "to watch for Ctrl+C and the terminal closing", [watched] { WatchSignals(watched); });
        if (started.Failed()) {
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            // The platform's edge: the caller's AMGetErrorTextW shows the limit's words.
            platform::Report(started);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return;
        }
        watcher.detach();
        watching = true;
    });
    return watching;
}

}  // namespace

void platform::console::TerminalClosed() {
    static std::once_flag once;
    std::call_once(once, [] { Dispatch(SIGHUP); });
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    platform::console::UseConsole();
    if (!StartWatching()) return FALSE;
    Handlers& handlers = TheHandlers();
    std::lock_guard guard(handlers.lock);
    if (handler == nullptr) {
        handlers.ignoreCtrlC = add != FALSE;
        return TRUE;
    }
    if (add) {
        handlers.routines.push_back(handler);
        return TRUE;
    }
    const auto found = std::find(handlers.routines.rbegin(), handlers.routines.rend(), handler);
    if (found == handlers.routines.rend()) return FALSE;
    handlers.routines.erase(std::next(found).base());
    return TRUE;
}
