// A program that uses the console as the recorders do, for a test to start with its
// standard streams broken: it uses the console first, then writes to it every way it
// can. Its exit status says what went wrong: 0 for nothing, a code below for a check that
// failed, death by a signal for a write that killed it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/console/console.h"

enum Failure { kNone = 0, kKeySeen = 10, kBoxRefused = 11, kStreamLeftFree = 12 };

int main() {
    if (_kbhit() != 0) return kKeySeen;
    fputws(u"Front Mic (IDT High Definition  found\n", stdout);
    std::fputs("Device initiation successful...\n", stdout);
    std::fflush(stdout);
    if (MessageBoxW(nullptr, u"Cannot open 'test.wav'", u"Error!", MB_OK | MB_ICONERROR) != IDOK) return kBoxRefused;
    // The recording's file must not take a standard stream's number.
    if (open("/dev/null", O_WRONLY) <= STDERR_FILENO) return kStreamLeftFree;
    return kNone;
}
