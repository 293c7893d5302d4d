#include "platform/console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/sync/thread.h"

namespace platform::console {
namespace {

// Written once before `taken` is set; read from signal handlers after that.
termios originalModes{};
termios keyModes{};
int terminalFd = -1;
std::atomic<bool> taken{false};
// Whether the terminal is in our key modes now, rather than its own.
std::atomic<bool> keyModesSet{false};
// Set on the way out: the terminal is the shell's from then on.
std::atomic<bool> left{false};
std::atomic<bool> inputWasTerminal{false};
std::atomic<std::size_t> heldKeys{0};
// Whether a thread watches for the job's return to the foreground, and how often it looks.
std::atomic<bool> watchingForForeground{false};
constexpr std::chrono::milliseconds kForegroundLook{100};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// A background job that changes the terminal's modes is stopped by SIGTTOU unless it
// blocks that signal; the change is then made, which is what leaving is about.
void SetModes(const termios& modes) {
    sigset_t ttou;
    sigset_t previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &previous);
    // TCSANOW: a key typed so far stays in the input, for us and for the shell after us.
    tcsetattr(terminalFd, TCSANOW, &modes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool InForeground() { return InForegroundOf(terminalFd); }

void RestoreAndDie(int signal) {
    RestoreTerminal();
    // SA_RESETHAND has put the default action back: the process ends as it would have.
    raise(signal);
}

// A crash must not leave the user's shell without echo. A handler someone else
// installed (a sanitizer's) is left alone.
void RestoreOnCrash() {
    for (int signal : kFatalSignals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction restore {};
        restore.sa_handler = RestoreAndDie;
        restore.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&restore.sa_mask);
        sigaction(signal, &restore, nullptr);
    }
}

void RestoreAtExit() { LeaveTerminal(); }

// Called once the terminal is ours: its modes as the shell left them are kept to be
// put back, and the key modes set.
void TakeModes() {
    if (tcgetattr(terminalFd, &originalModes) != 0) return;
    keyModes = originalModes;
    // ISIG stays on: Ctrl+C and Ctrl+\ still become signals, and so control events.
    keyModes.c_lflag &= ~(ICANON | ECHO | ECHONL);
    keyModes.c_cc[VMIN] = 1;
    keyModes.c_cc[VTIME] = 0;
    std::atexit(RestoreAtExit);
    RestoreOnCrash();
    SetModes(keyModes);
    keyModesSet = true;
    taken = true;
    // Taken from the watcher just as the process leaves: one of the two gives the modes
    // back, as each sets its flag before it reads the other's.
    if (left) RestoreTerminal();
}

// A shell's fg brings a running job to the foreground without a signal, and with the
// terminal in the shell's own modes, so the job's return is watched for until it comes,
// or until the job leaves.
void WatchForForeground() {
    if (watchingForForeground.exchange(true)) return;
    // The watcher takes no signal: a process's signals belong to the thread that waits
    // for them (control_events.cpp), which may not be started yet when the console is
    // first used, and a thread started before it would take them with their default
    // action.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread watcher;
    const Failure started = StartThread(&watcher, "terminal", "to watch for the job's return to the foreground", [] {
        while (!left && !keyModesSet) {
            if (InForeground()) {
                if (taken) {
                    SetModes(keyModes);
                    keyModesSet = true;
                } else {
                    TakeModes();
                }
                break;
            }
            std::this_thread::sleep_for(kForegroundLook);
        }
        watchingForForeground = false;
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Without the thread, keys need Enter once the job is back: nothing is lost.
    if (started.Failed()) {
        watchingForForeground = false;
        return;
    }
    watcher.detach();
}

}  // namespace

// Done on first use, not in a static initialiser: only a program that uses the console
// touches the terminal, and nothing runs before main that could leave it changed.
void TakeTerminal() {
    static std::mutex lock;
    static bool opened = false;
    std::lock_guard guard(lock);
    if (opened || !isatty(STDIN_FILENO)) return;
    opened = true;
    inputWasTerminal = true;
    // A descriptor of our own, so the modes go back to this terminal even if standard
    // input is redirected later.
    const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return;
    terminalFd = fd;
    if (InForeground()) {
        TakeModes();
        return;
    }
    // Started in the background: the terminal is the shell's until the job comes forward.
    WatchForForeground();
}

void RestoreTerminal() {
    if (!taken) return;
    SetModes(originalModes);
    keyModesSet = false;
}

void LeaveTerminal() {
    left = true;
    if (!taken) return;
    if (InForeground()) tcflush(terminalFd, TCIFLUSH);
    RestoreTerminal();
}

void RetakeTerminal() {
    if (!taken || left || keyModesSet) return;
    if (InForeground()) {
        SetModes(keyModes);
        keyModesSet = true;
        return;
    }
    // Continued in the background (bg).
    WatchForForeground();
}

bool InForegroundOf(int fd) {
    const pid_t foreground = tcgetpgrp(fd);
    return foreground >= 0 && foreground == getpgrp();
}

bool TerminalHungUp() {
    if (!inputWasTerminal) return false;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) == 1 && (input.revents & POLLHUP) != 0;
}

void HoldKeys(std::size_t count) { heldKeys += count; }

std::size_t HeldKeys() { return heldKeys; }

}  // namespace platform::console
