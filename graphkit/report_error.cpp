#include "graphkit/report_error.h"

#include <vector>

#include "graphkit/bounded_format.h"

namespace {

constexpr DWORD kErrorTextLength = 160;
// A text that filled the buffer may have been cut: it is asked for again in one this
// many times larger, up to a size no text of a failure comes near.
constexpr DWORD kGrowth = 8;
constexpr DWORD kLongestErrorText = 160 * 8 * 8 * 8;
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
    if (const std::basic_string<WCHAR> words = TakeFailureWords(); !words.empty()) {
        ReportErrorText(words.c_str());
        return;
    }
    const DWORD length = AMGetErrorTextW(status, szErr, kErrorTextLength);
    if (length == 0) {
        FormatBounded(szErr, kErrorTextLength, OLESTR("Unknown Error: 0x%2x"), static_cast<unsigned int>(status));
    } else if (length >= kErrorTextLength - 1) {
        // The reason comes last in a text that names a long path or device: it is never
        // cut away. Only the fallback text above keeps to the fixed buffer.
        std::vector<WCHAR> longer;
        DWORD capacity = kErrorTextLength;
        DWORD got = length;
        while (got >= capacity - 1 && capacity < kLongestErrorText) {
            capacity *= kGrowth;
            longer.assign(capacity, 0);
            got = AMGetErrorTextW(status, longer.data(), capacity);
        }
        if (got > 0) {
            ReportErrorText(longer.data());
            return;
        }
    }
    ReportErrorText(szErr);
}

void ReportErrorText(const WCHAR* text) { MessageBoxW(nullptr, text, OLESTR("Error!"), MB_OK | MB_ICONERROR); }

HRESULT LastReportedStatus() { return lastReported; }

unsigned long ReportedCount() { return reportedCount; }
