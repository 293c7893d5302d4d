// Control events that do not come as a signal of their own.
#pragma once

namespace platform::console {

// The terminal hung up: the close event, as SIGHUP brings it, once. Counted with the
// SIGHUP that may come as well as the same event.
void TerminalClosed();

}  // namespace platform::console
