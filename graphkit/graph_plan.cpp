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

void CopyText(WCHAR* destination, int capacity, const WCHAR* text) {
    int i = 0;
    for (; text != nullptr && text[i] != 0 && i < capacity - 1; ++i) destination[i] = text[i];
    destination[i] = 0;
}

// S_OK when the filter lists its pins and has one of that id; otherwise the status of
// the step that fails, as ConnectFilterPins met it.
HRESULT PinStatus(IBaseFilter* pFilter, BSTR pinName) {
    IEnumPins* pPins = nullptr;
    HRESULT hr = pFilter->EnumPins(&pPins);
    if (pPins != nullptr) pPins->Release();
    if (FAILED(hr)) return hr;
    IPin* pPin = nullptr;
    hr = pFilter->FindPin(pinName, &pPin);
    if (pPin != nullptr) pPin->Release();
    if (FAILED(hr)) return hr;
    return pPin != nullptr ? S_OK : VFW_E_NOT_FOUND;
}

}  // namespace

HRESULT GraphPlanState::TakeReportedFailure() {
    const bool reported = ReportedCount() > cReportsChecked && FAILED(LastReportedStatus());
    cReportsChecked = ReportedCount();
    return reported ? LastReportedStatus() : S_OK;
}

HRESULT GraphPlanState::RequireFound(const WCHAR* category) {
    const HRESULT reported = TakeReportedFailure();
    if (pMoniker == nullptr) {
        if (FAILED(reported)) return reported;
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

HRESULT GraphPlanState::RequireSink(IFileSinkFilter* pSink) {
    const HRESULT reported = TakeReportedFailure();
    if (pSink != nullptr) return S_OK;
    return FAILED(reported) ? reported : E_FAIL;
}

HRESULT GraphPlanState::RequireMade(IBaseFilter* pFilter) {
    const HRESULT reported = TakeReportedFailure();
    if (pFilter == nullptr) return FAILED(reported) ? reported : E_FAIL;
    if (cLabels < kMaxFilters) {
        FilterLabel& label = labels[cLabels++];
        label.pFilter = pFilter;
        CopyText(label.name, kMaxLabelLength, name);
    }
    return S_OK;
}

const WCHAR* GraphPlanState::LabelOf(IBaseFilter* pFilter) const {
    for (int i = 0; i < cLabels; ++i) {
        if (labels[i].pFilter == pFilter) return labels[i].name;
    }
    return OLESTR("");
}

HRESULT GraphPlanState::RequireConnected(IBaseFilter* pFirst, IBaseFilter* pSecond) {
    const HRESULT reported = TakeReportedFailure();
    if (SUCCEEDED(reported)) return S_OK;
    // The user stopped it: nothing to name.
    if (reported == E_ABORT) return reported;

    // Which step failed is asked again of the filters themselves: the first pin, the
    // second, or else the connection. Its status is the plan's, whatever failed after it.
    WCHAR message[kMessageLength] = {};
    const WCHAR* firstPin = firstPinName != nullptr ? firstPinName : OLESTR("");
    const WCHAR* secondPin = secondPinName != nullptr ? secondPinName : OLESTR("");
    HRESULT failure = PinStatus(pFirst, firstPinName);
    if (FAILED(failure)) {
        FormatBounded(message, kMessageLength, OLESTR("The pin \"%ls\" of \"%ls\" was not found."), firstPin,
                      LabelOf(pFirst));
    } else if (FAILED(failure = PinStatus(pSecond, secondPinName))) {
        FormatBounded(message, kMessageLength, OLESTR("The pin \"%ls\" of \"%ls\" was not found."), secondPin,
                      LabelOf(pSecond));
    } else {
        failure = LastReportedStatus();
        FormatBounded(message, kMessageLength,
                      OLESTR("The pin \"%ls\" of \"%ls\" could not be connected to the pin \"%ls\" of \"%ls\"."),
                      firstPin, LabelOf(pFirst), secondPin, LabelOf(pSecond));
    }
    ReportErrorText(message);
    return failure;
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
