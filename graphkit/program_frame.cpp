#include "graphkit/program_frame.h"

#include "graphkit/console_control.h"
#include "graphkit/console_lines.h"
#include "graphkit/program_arguments.h"
#include "graphkit/recording_guard.h"
#include "graphkit/report_error.h"
#include "graphkit/status_line.h"

namespace {

// How often the key wait looks when something that may end it gives no handle to sleep
// on (on Windows, a key while standard input is redirected).
constexpr DWORD kLookMilliseconds = 500;

// A set-up failure ends the program with its status; what exists is not released.
int FailSetUp(HRESULT status) {
    ReportError(status);
    return ProcessExitCode(status);
}

// Shows the graph's error events. An error that stopped the recording ends the wait
// with its status; a failure of a branch that leaves the recording going (the
// speakers) is shown once. S_OK while the recording goes on.
HRESULT TakeGraphEvents(IMediaEvent* pEvent, bool& branchFailureShown) {
    long eventCode = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    while (SUCCEEDED(pEvent->GetEvent(&eventCode, &param1, &param2, 0))) {
        const auto status = static_cast<HRESULT>(param1);
        pEvent->FreeEventParams(eventCode, param1, param2);
        if (eventCode == EC_ERRORABORT) {
            const HRESULT failure = FAILED(status) ? status : E_FAIL;
            ReportError(failure);
            return failure;
        }
        if (eventCode == EC_ERROR_STILLPLAYING && !branchFailureShown) {
            branchFailureShown = true;
            ReportError(status);
        }
    }
    return S_OK;
}

// Waits for a key, a control event or an error that ended the recording, asleep until
// one of them comes or the status line, if any, is due to be drawn again. The key is left
// unread.
HRESULT WaitForKey(IMediaEvent* pEvent, StatusLine* pStatus) {
    bool branchFailureShown = false;
    OAEVENT hGraphEvents = 0;
    if (FAILED(pEvent->GetEventHandle(&hGraphEvents))) hGraphEvents = 0;
    const HANDLE hControl = ConsoleControlEvent();
    HANDLE hInput = ConsoleInputToWaitOn();
    const bool keysUnseen = hInput == nullptr;
    for (;;) {
        if (_kbhit() || ConsoleControlRequested()) return S_OK;
        const HRESULT failure = TakeGraphEvents(pEvent, branchFailureShown);
        if (FAILED(failure)) return failure;
        if (pStatus != nullptr) pStatus->Draw();

        HANDLE handles[3] = {};
        DWORD cHandles = 0;
        if (hControl != nullptr) handles[cHandles++] = hControl;
        if (hGraphEvents != 0) handles[cHandles++] = reinterpret_cast<HANDLE>(hGraphEvents);
        const DWORD inputIndex = cHandles;
        if (hInput != nullptr) handles[cHandles++] = hInput;
        const bool everyEndWakes = hControl != nullptr && hGraphEvents != 0 && !keysUnseen;
        DWORD timeout = everyEndWakes ? INFINITE : kLookMilliseconds;
        if (pStatus != nullptr) timeout = StatusLine::kRedrawMilliseconds;
        const DWORD woken = WaitForMultipleObjects(cHandles, handles, FALSE, timeout);
        if (woken == WAIT_FAILED) {
            Sleep(kLookMilliseconds);
        } else if (hInput != nullptr && woken == WAIT_OBJECT_0 + inputIndex && !_kbhit() &&
                   !TakeAwayEventsThatAreNotKeys(hInput)) {
            // At its end, the input would wake the wait again at once, and never with a key.
            hInput = nullptr;
        }
    }
}

}  // namespace

HRESULT StartGraph(IMediaControl* pControl, RecordingWatcher* pWatcher) {
    const HRESULT hr = RunRecording(pControl, pWatcher);
    if (SUCCEEDED(hr)) {
        WriteNarrowLine("You must be recodring to something!!!");
    } else {
        ReportError(hr);
        // Filters that did start (all but the one that failed) are stopped before the
        // graph is released: a graph whose filters are not stopped cannot let them go.
        pControl->Stop();
    }
    return hr;
}

int RunProgramFrame(GraphPlan plan, const WCHAR* programName) {
    IGraphBuilder* pGraph = nullptr;
    ICreateDevEnum* pDeviceEnum = nullptr;
    IMediaControl* pControl = nullptr;
    IMediaEvent* pEvent = nullptr;
    GraphPlanState state;
    HRESULT status = S_OK;
    RecordingMeter meter;
    StatusLine statusLine(meter);
    const bool statusShown = statusLine.Wanted();

    status = WatchConsoleControl();
    if (FAILED(status)) return FailSetUp(status);

    status = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(status)) return FailSetUp(status);
    status = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&pGraph));
    if (FAILED(status)) return FailSetUp(status);
    status = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              reinterpret_cast<void**>(&pDeviceEnum));
    if (FAILED(status)) return FailSetUp(status);
    status = pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&pControl));
    if (FAILED(status)) return FailSetUp(status);
    status = pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&pEvent));
    if (FAILED(status)) return FailSetUp(status);

    state.pGraph = pGraph;
    state.pDeviceEnum = pDeviceEnum;
    state.programName = programName;
    status = plan(state);
    if (SUCCEEDED(status)) {
        if (statusShown) meter.Watch(state.pWavWriter, state.pCapture);
        // A graph that cannot run (its file cannot be opened) ends the program as a
        // missing device does: its box names the file, and there is nothing to wait for.
        status = StartGraph(pControl, statusShown ? &statusLine : nullptr);
        meter.StartClock();
        state.ReleaseHeld();
        if (SUCCEEDED(status)) {
            WriteNarrowLine("Close the window to exit or hit any key");
            status = WaitForKey(pEvent, statusShown ? &statusLine : nullptr);
        }
    } else {
        // The plan stopped at a missing device or filter and showed why: nothing starts.
        state.FreeStrings();
        state.ReleaseHeld();
    }

    StopRecording();
    if (SUCCEEDED(status) && !ConsoleControlRequested()) {
        // The file is finished now; a failure while finishing it is the recording's.
        bool branchFailureShown = true;
        status = TakeGraphEvents(pEvent, branchFailureShown);
    }

    pEvent->Release();
    if (state.pFileSink != nullptr) state.pFileSink->Release();
    pControl->Release();
    pDeviceEnum->Release();
    pGraph->Release();

    FinishConsoleControl();
    return SUCCEEDED(status) ? 0 : ProcessExitCode(status);
}

int RunProgram(int argc, char** argv, const ProgramDescription& program, GraphPlan plan) {
    const int answered = AnswerArguments(argc, argv, program);
    if (answered >= 0) return answered;
    return RunProgramFrame(plan, program.wideName);
}
