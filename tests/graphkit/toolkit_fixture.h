// What every toolkit test needs: the call log the fakes write to, the console output,
// the error boxes shown, and the count of live COM objects to check for leaks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"
#include "platform/com/com_object.h"
#include "tests/support/message_box_log.h"

constexpr HRESULT E_ACCESSDENIED_FOR_TEST = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);

// The text ReportError shows for a status.
inline std::u16string ErrorText(HRESULT hr) {
    WCHAR text[160] = {};
    if (AMGetErrorTextW(hr, text, 160) == 0) return u"";
    return text;
}

class ToolkitTest : public ::testing::Test {
protected:
    // What the code run here writes to standard output. Assertions stay outside, so
    // their messages are not captured with it.
    template <class Run>
    static std::string Output(Run&& run) {
        ::testing::internal::CaptureStdout();
        run();
        return ::testing::internal::GetCapturedStdout();
    }

    fakes::CallLog log_;
    support::MessageBoxLog boxes_;
    const long liveAtStart_ = platform::LiveComObjects();
};
