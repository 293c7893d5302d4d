// The running graph, shared by the program's thread and the console control handler's:
// whichever asks first stops it, so the file is finished once, even while the other
// thread is held up (in an error box, say).
#pragma once

#include "graphkit/media_platform.h"

// Told once the file is finished, on the thread that stopped the graph, before that
// thread goes on (a control event's handler ends the process right after).
struct RecordingWatcher {
    virtual void RecordingStopped() = 0;

protected:
    ~RecordingWatcher() = default;
};

// Runs the graph and, when it runs, keeps its control, and the watcher if any, for
// StopRecording. The caller holds both until after StopRecording.
HRESULT RunRecording(IMediaControl* pControl, RecordingWatcher* pWatcher = nullptr);

// Stops the graph that RunRecording started, once, and returns when the file is finished,
// however long that takes. A caller that comes while another's stop is under way waits
// for it and then has nothing left to stop; nothing is stopped when no graph runs.
void StopRecording();
