#include "graphkit/recording_guard.h"

namespace {

// Held while the graph starts and while it stops: a stop that comes during the start
// waits for it, and the second of two stops waits for the first.
SRWLOCK recordingLock = SRWLOCK_INIT;
// The control of the graph that runs; only touched under the lock.
IMediaControl* pRunning = nullptr;
RecordingWatcher* pRunningWatcher = nullptr;

}  // namespace

HRESULT RunRecording(IMediaControl* pControl, RecordingWatcher* pWatcher) {
    AcquireSRWLockExclusive(&recordingLock);
    const HRESULT hr = pControl->Run();
    if (SUCCEEDED(hr)) {
        pRunning = pControl;
        pRunningWatcher = pWatcher;
    }
    ReleaseSRWLockExclusive(&recordingLock);
    return hr;
}

void StopRecording() {
    AcquireSRWLockExclusive(&recordingLock);
    // Stop returns once every filter has written out what it holds and the file is closed.
    if (pRunning != nullptr) {
        pRunning->Stop();
        if (pRunningWatcher != nullptr) pRunningWatcher->RecordingStopped();
    }
    pRunning = nullptr;
    pRunningWatcher = nullptr;
    ReleaseSRWLockExclusive(&recordingLock);
}
