// Ends the key wait like a key when the console window is closed, on Ctrl+C and
// Ctrl+Break, and when the system asks the program to end, so that the releases run
// and the recording is finished before the process goes.
#pragma once

#include "graphkit/media_platform.h"

// Installs the handler. Call before anything starts a thread of its own.
void WatchConsoleControl();

// Whether a control event has asked the program to end.
bool ConsoleControlRequested();
// Signalled once a control event has asked the program to end, for the key wait to sleep
// on; null when it could not be made.
HANDLE ConsoleControlEvent();

// After the releases: when a control event ended the wait, lets its handler hand the
// event on to the system, which ends the process as that event ends it.
void FinishConsoleControl();
