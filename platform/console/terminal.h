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

// On the way out of the process: discards what waits in the terminal's input (the key
// that ended the recording, anything typed ahead), so that none of it reaches the shell,
// and puts the terminal's own modes back. Only while in the foreground: in the
// background, what waits there is the shell's. Async-signal-safe.
void LeaveTerminal();

// After the job was continued (a shell's fg continues it too): takes the terminal again
// if it is in the foreground, its modes were given back and the process is not leaving.
void RetakeTerminal();

// Whether the process is in the foreground of the terminal behind this descriptor.
bool InForegroundOf(int fd);

// Whether standard input was a terminal when the console was first used, and is one that
// has hung up since (its window closed): poll tells, as no terminal call works any more.
bool TerminalHungUp();

// Keys that were read from the terminal but belong to the console input and could not
// be put back into it; they count as pending keys.
void HoldKeys(std::size_t count);
std::size_t HeldKeys();

}  // namespace platform::console
