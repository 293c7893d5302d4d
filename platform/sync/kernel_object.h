// What a HANDLE points to: an object whose file descriptor polls readable while it is
// signalled. Events own theirs (an eventfd); the console's input watches standard input.
#pragma once

#include "platform/com/types.h"

struct HANDLE__ {
    virtual ~HANDLE__() = default;
    // Polls readable while the object is signalled.
    virtual int WaitDescriptor() const = 0;
    // Signalled although the descriptor does not say so (keys the console holds).
    virtual bool SignalledBesidesDescriptor() const { return false; }
    // CloseHandle: the object goes, unless it outlives its handles (standard input).
    virtual void Close() { delete this; }
};
