// What a HANDLE points to: an object whose file descriptor polls readable while it is
// signalled. Events own theirs (an eventfd); the console's input watches standard input.
#pragma once

#include "platform/com/types.h"

inline constexpr int kLookAgainMilliseconds = 100;

struct HANDLE__ {
    virtual ~HANDLE__() = default;
    // Polls readable while the object is signalled; -1 while what it polls for is not the
    // object's (the console's input while the job is in the background of its terminal:
    // what is typed there is the shell's). A wait looks at such a handle again within
    // kLookAgainMilliseconds.
    virtual int WaitDescriptor() const = 0;
    // Signalled although the descriptor does not say so (keys the console holds).
    virtual bool SignalledBesidesDescriptor() const { return false; }
    // CloseHandle: the object goes, unless it outlives its handles (standard input).
    virtual void Close() { delete this; }
};
