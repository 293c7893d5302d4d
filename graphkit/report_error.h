// The one channel for failures: a modal box with the platform's text for a status.
#pragma once

#include "graphkit/media_platform.h"

// Shows the status, whatever it is, and returns once the box is closed. E_ABORT, a stop
// the user asked for, is taken without a box.
void ReportError(HRESULT status);

// Shows a text of the program's own in the same box.
void ReportErrorText(const WCHAR* text);

// The status that ReportError took last on this thread, S_OK before the first. A plan
// that must stop after an operation failed takes its exit status from here, since the
// operations hand back no status.
HRESULT LastReportedStatus();
// How many statuses ReportError has taken on this thread.
unsigned long ReportedCount();
