// What the console needs before its first use, done once: the terminal's key modes
// (terminal.h), and standard streams that may be gone.
#pragma once

namespace platform::console {

// Every console call begins with this.
void UseConsole();

}  // namespace platform::console
