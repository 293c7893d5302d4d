#include <unistd.h>

#include "platform/console/console.h"
#include "platform/console/console_use.h"
#include "platform/console/terminal.h"
#include "platform/sync/kernel_object.h"
#include "platform/sync/sync.h"

namespace {

class ConsoleInput final : public HANDLE__ {
public:
    // A terminal's bytes while the job is in its background are the shell's: they would
    // wake every wait until the shell read them, and never as a key. A hang-up is the
    // program's, in the background too.
    int WaitDescriptor() const override {
        if (isatty(STDIN_FILENO) && !platform::console::InForegroundOf(STDIN_FILENO) &&
            !platform::console::TerminalHungUp())
            return -1;
        return STDIN_FILENO;
    }
    // Keys an error box took out of the terminal and could not put back are still pending.
    bool SignalledBesidesDescriptor() const override { return platform::console::HeldKeys() > 0; }
    // Standard input stays as long as the process.
    void Close() override {}
};

class ConsoleOutput final : public HANDLE__ {
public:
    explicit ConsoleOutput(int fd) : fd_(fd) {}
    int WaitDescriptor() const override { return fd_; }
    void Close() override {}

private:
    const int fd_;
};

}  // namespace

HANDLE GetStdHandle(DWORD which) {
    static ConsoleInput input;
    static ConsoleOutput output(STDOUT_FILENO);
    static ConsoleOutput error(STDERR_FILENO);
    if (which == STD_INPUT_HANDLE) {
        platform::console::UseConsole();
        return &input;
    }
    if (which == STD_OUTPUT_HANDLE) return &output;
    if (which == STD_ERROR_HANDLE) return &error;
    return INVALID_HANDLE_VALUE;
}
