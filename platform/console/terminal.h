// The terminal behind standard input, held in the modes that let a key be seen as soon
// as it is typed, and given back its own modes on every way out of the process.
#pragma once

#include <cstddef>

namespace platform::console {

// Switches the terminal to non-canonical input without echo, once, when standard input
// is the terminal of the foreground job. Pending input is kept.
void TakeTerminal();

// Puts the terminal's own modes back. Async-signal-safe.
void RestoreTerminal();

// After the job was continued: takes the terminal again if it is in the foreground.
void RetakeTerminal();

// Keys that were read from the terminal but belong to the console input and could not
// be put back into it; they count as pending keys.
void HoldKeys(std::size_t count);
std::size_t HeldKeys();

}  // namespace platform::console
