// A program under test, run as a child process: its own working directory and
// environment, a pipe for standard input (a byte on it is a key), and its output kept.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// How the child starts beyond its program and directory, as a shell would start it.
struct ChildOptions {
    // Its own process group, as a shell with job control starts a job: a group with no
    // parent outside it in the session is orphaned, and ignores Ctrl+Z's SIGTSTP.
    bool ownProcessGroup = false;
    // Limits set as `ulimit` sets them (RLIMIT_NPROC for -u, RLIMIT_NOFILE for -n,
    // RLIMIT_AS for -v, RLIMIT_FSIZE for -f), soft and hard alike.
    std::vector<std::pair<int, rlim_t>> limits;
    // Another user (and group) to run as, when not -1: the limit on processes counts a
    // user's processes, and binds no root.
    uid_t user = static_cast<uid_t>(-1);
};

class ChildProcess {
public:
    struct Ending {
        int exitCode = -1;  // when it exited
        int signal = 0;     // when a signal ended it
    };

    ChildProcess(const std::string& program, const std::string& workingDirectory,
                 const std::vector<std::string>& arguments = {}, const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until standard output holds this text; false after the timeout.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    void PressKey();
    // The same for a program that may have ended meanwhile: false when it had.
    bool TryPressKey();
    void Signal(int signal);
    // Waits for the end; nullopt after the timeout (the process is then killed).
    std::optional<Ending> Wait(std::chrono::milliseconds timeout);

    std::string Stdout() const;
    std::string Stderr() const;
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdinWrite_ = -1;
    std::string stdoutPath_;
    std::string stderrPath_;
    std::optional<Ending> ending_;
};
