// Ends the recording like a key when the console window is closed, on Ctrl+C and
// Ctrl+Break, and when the system asks the program to end. The handler finishes the
// recording itself, since the program's thread may be held up in an error box, and the
// process ends, as the event ends it, once the file is finished; a second event ends it
// at once. An event during the set-up ends the program at once: nothing records yet.
#pragma once

#include "graphkit/media_platform.h"

// Installs the handler. Call before anything starts a thread of its own. A handler that
// cannot be installed (the system gives no thread to run it) is the status returned.
HRESULT WatchConsoleControl();

// Whether a control event has asked the program to end.
bool ConsoleControlRequested();
// Signalled once a control event has asked the program to end, for the key wait to sleep
// on; null when it could not be made.
HANDLE ConsoleControlEvent();

// After the releases: when a control event ended the wait, leaves the end of the process
// to its handler, which ends it as that event does.
void FinishConsoleControl();
