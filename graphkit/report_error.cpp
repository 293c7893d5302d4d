#include "graphkit/report_error.h"

#include "graphkit/bounded_format.h"

namespace {

constexpr DWORD kErrorTextLength = 160;
thread_local HRESULT lastReported = S_OK;
thread_local unsigned long reportedCount = 0;

}  // namespace

void ReportError(HRESULT status) {
    WCHAR szErr[kErrorTextLength] = {};
    lastReported = status;
    ++reportedCount;
    // A wait that the user ended (a key pressed while the platform waited for the sound
    // server) is a stop they asked for, not a failure to tell them of.
    if (status == E_ABORT) return;
    if (AMGetErrorTextW(status, szErr, kErrorTextLength) == 0) {
        FormatBounded(szErr, kErrorTextLength, OLESTR("Unknown Error: 0x%2x"), static_cast<unsigned int>(status));
    }
    ReportErrorText(szErr);
}

void ReportErrorText(const WCHAR* text) { MessageBoxW(nullptr, text, OLESTR("Error!"), MB_OK | MB_ICONERROR); }

HRESULT LastReportedStatus() { return lastReported; }

unsigned long ReportedCount() { return reportedCount; }
