#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TempPath(const char* what) {
    std::string pattern = std::string("/tmp/mic-e2e-") + what + "-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    return pattern;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::string& workingDirectory,
                           const std::vector<std::string>& arguments, const ChildOptions& options)
    : stdoutPath_(TempPath("out")), stderrPath_(TempPath("err")) {
    int input[2];
    if (pipe(input) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(input[0], STDIN_FILENO);
        close(input[0]);
        close(input[1]);
        const int out = open(stdoutPath_.c_str(), O_WRONLY | O_TRUNC);
        const int err = open(stderrPath_.c_str(), O_WRONLY | O_TRUNC);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // Nothing of the test's own: the program starts with the three standard streams.
        closefrom(3);
        // The test binary may block signals; the program must start as a shell starts it.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // A signal the test ignores would stay ignored across exec: the program must
        // ignore a write past its limit on file size itself.
        signal(SIGXFSZ, SIG_DFL);
        if (options.ownProcessGroup) setpgid(0, 0);
        // Its output files and working directory were made for it; the rest is the user's.
        if (options.user != static_cast<uid_t>(-1)) {
            if (fchown(STDOUT_FILENO, options.user, options.user) != 0 ||
                fchown(STDERR_FILENO, options.user, options.user) != 0 || setgroups(0, nullptr) != 0 ||
                setgid(options.user) != 0 || setuid(options.user) != 0)
                _exit(126);
        }
        for (const auto& [resource, value] : options.limits) {
            const rlimit limit{value, value};
            if (setrlimit(resource, &limit) != 0) _exit(126);
        }
        if (chdir(workingDirectory.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(input[0]);
    stdinWrite_ = input[1];
}

ChildProcess::~ChildProcess() {
    // A reaped pid may belong to another process by now, so only an unreaped child is killed.
    if (!ending_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdinWrite_ >= 0) close(stdinWrite_);
    unlink(stdoutPath_.c_str());
    unlink(stderrPath_.c_str());
}

// Does not notice the program's end: if the text never came, the full timeout passes.
bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Stdout().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void ChildProcess::PressKey() {
    if (!TryPressKey()) throw std::runtime_error("cannot write the key");
}

bool ChildProcess::TryPressKey() {
    // A program that ended already has no reader on the pipe: the write fails, and
    // must not end the test with SIGPIPE.
    static const bool ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)ignored;
    const char key = 'q';
    return write(stdinWrite_, &key, 1) == 1;
}

void ChildProcess::Signal(int signal) { kill(pid_, signal); }

std::optional<ChildProcess::Ending> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    // A child can be reaped only once, so later calls answer from the kept ending.
    if (ending_) return ending_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG gives 0 while the child runs. The poll precedes the deadline check, so Wait(0ms)
        // still looks once.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            Ending ending;
            if (WIFEXITED(status)) ending.exitCode = WEXITSTATUS(status);
            // A child ended by SIGKILL gives signal 9 and leaves exitCode at -1.
            if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
            ending_ = ending;
            return ending_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string ChildProcess::Stdout() const { return ReadFile(stdoutPath_); }
std::string ChildProcess::Stderr() const { return ReadFile(stderrPath_); }
