#include <unistd.h>

#include "platform/console/console.h"
#include "platform/console/console_use.h"
#include "platform/console/terminal.h"
#include "platform/sync/kernel_object.h"
#include "platform/sync/sync.h"

namespace {

class ConsoleInput final : public HANDLE__ {
public:
    int WaitDescriptor() const override { return STDIN_FILENO; }
    // Keys an error box took out of the terminal and could not put back are still pending.
    bool SignalledBesidesDescriptor() const override { return platform::console::HeldKeys() > 0; }
    // Standard input stays as long as the process.
    void Close() override {}
};

}  // namespace

HANDLE GetStdHandle(DWORD which) {
    if (which != STD_INPUT_HANDLE) return INVALID_HANDLE_VALUE;
    platform::console::UseConsole();
    static ConsoleInput input;
    return &input;
}
