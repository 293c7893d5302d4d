// A program under test, run as a child process: its own working directory and
// environment, a pipe for standard input (a byte on it is a key), and its output kept.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class ChildProcess {
public:
    struct Ending {
        int exitCode = -1;  // when it exited
        int signal = 0;     // when a signal ended it
    };

    ChildProcess(const std::string& program, const std::string& workingDirectory,
                 const std::vector<std::string>& arguments = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until standard output holds this text; false after the timeout.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    void PressKey();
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
