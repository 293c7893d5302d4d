#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A stream whose reader went away, as `micrecorder | head -1` leaves standard output.
void BreakPipeOnto(int target) {
    int fds[2];
    if (pipe(fds) != 0) _exit(90);
    close(fds[0]);
    dup2(fds[1], target);
    close(fds[1]);
}

// The probe's exit status, or the signal that ended it as 1000 plus its number.
int RunProbe(void (*arrange)()) {
    const pid_t child = fork();
    if (child == 0) {
        // No terminal, so that the box goes to standard error.
        const int none = open("/dev/null", O_RDONLY);
        dup2(none, STDIN_FILENO);
        close(none);
        arrange();
        execl(CONSOLE_GONE_PROBE, CONSOLE_GONE_PROBE, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// A console that is gone never ends the program: what cannot be written is dropped, and
// a closed stream's number is held, so no file or socket opened later receives the lines.
TEST(ConsoleGone, WritesThatCannotGoAnywhereAreDroppedAndTheProgramGoesOn) {
    struct Case {
        const char* label;
        void (*arrange)();
    };
    const Case cases[] = {
        {"standard output a pipe nobody reads", [] { BreakPipeOnto(STDOUT_FILENO); }},
        {"standard error a pipe nobody reads", [] { BreakPipeOnto(STDERR_FILENO); }},
        {"standard output closed", [] { close(STDOUT_FILENO); }},
        {"standard error closed", [] { close(STDERR_FILENO); }},
        {"standard input closed", [] { close(STDIN_FILENO); }},
    };
    for (const Case& c : cases) {
        const int result = RunProbe(c.arrange);
        EXPECT_EQ(result, 0) << c.label
                             << (result > 1000 ? std::string(": killed by ") + strsignal(result - 1000) : "");
    }
}

}  // namespace
