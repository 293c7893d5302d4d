// What the console needs before its first use, done once: the terminal's key modes
// (terminal.h), and a pipe that may be gone. Closed standard streams are held from the
// start of the process (console_use.cpp).
#pragma once

namespace platform::console {

// Every console call begins with this.
void UseConsole();

}  // namespace platform::console
