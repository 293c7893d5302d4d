#include "graphkit/graph_plan.h"

#include "graphkit/bounded_format.h"
#include "graphkit/report_error.h"

namespace {

constexpr std::size_t kMessageLength = 256;

template <class T>
void ReleaseOnce(T*& reference) {
    if (reference != nullptr) reference->Release();
    reference = nullptr;
}

}  // namespace

HRESULT GraphPlanState::RequireFound(const WCHAR* category) {
    const bool failureShown = ReportedCount() > cReportsChecked && FAILED(LastReportedStatus());
    cReportsChecked = ReportedCount();
    if (pMoniker == nullptr) {
        if (failureShown) return LastReportedStatus();
        // The lookup shows nothing when no entry matches, so this box is the user's only
        // word of which device or filter is missing.
        WCHAR message[kMessageLength] = {};
        FormatBounded(message, kMessageLength, OLESTR("The %ls \"%ls\" was not found."), category,
                      name != nullptr ? name : OLESTR(""));
        ReportErrorText(message);
        return VFW_E_NOT_FOUND;
    }
    if (cMonikers < kMaxMonikers) {
        pMonikers[cMonikers++] = pMoniker;
    } else {
        pMoniker->Release();
    }
    return S_OK;
}

HRESULT GraphPlanState::RequireMade(IUnknown* object) {
    const bool failureShown = ReportedCount() > cReportsChecked && FAILED(LastReportedStatus());
    cReportsChecked = ReportedCount();
    if (object != nullptr) return S_OK;
    return failureShown ? LastReportedStatus() : E_FAIL;
}

void GraphPlanState::ReleaseHeld() {
    for (int i = 0; i < cMonikers; ++i) ReleaseOnce(pMonikers[i]);
    cMonikers = 0;
    pMoniker = nullptr;
    ReleaseOnce(pCapture);
    ReleaseOnce(pTee);
    ReleaseOnce(pSpeakers);
    ReleaseOnce(pWavWriter);
    ReleaseOnce(pFileWriter);
}

void GraphPlanState::FreeStrings() {
    FreeString(name);
    FreeString(firstPinName);
    FreeString(secondPinName);
}

void FreeString(BSTR& text) {
    SysFreeString(text);
    text = nullptr;
}
