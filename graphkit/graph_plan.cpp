#include "graphkit/graph_plan.h"

#include <algorithm>
#include <string>

#include "graphkit/report_error.h"

namespace {

using Text = std::basic_string<WCHAR>;

// The platform cuts its audio device names to 31 units; a longer entry is shown as
// far as a name looked for could match it.
constexpr std::size_t kDeviceNameLength = 31;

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

Text Quoted(const WCHAR* text) { return Text(OLESTR("\"")) + (text != nullptr ? text : OLESTR("")) + OLESTR("\""); }

// The friendly names of a category's entries, one quoted line each, cut to what a name
// looked for can hold; empty for an empty category. False when the category cannot be
// listed. An entry that cannot be read is left out: the list only helps the user to a
// name.
bool ListNames(ICreateDevEnum* pDeviceEnum, REFGUID category, Text& list) {
    IEnumMoniker* pEnumCat = nullptr;
    const HRESULT hr = pDeviceEnum != nullptr ? pDeviceEnum->CreateClassEnumerator(category, &pEnumCat, 0) : E_POINTER;
    if (hr != S_OK || pEnumCat == nullptr) {
        if (pEnumCat != nullptr) pEnumCat->Release();
        return hr == S_FALSE;
    }
    IMoniker* pMoniker = nullptr;
    ULONG cFetched = 0;
    while (pEnumCat->Next(1, &pMoniker, &cFetched) == S_OK && pMoniker != nullptr) {
        IPropertyBag* pPropBag = nullptr;
        if (SUCCEEDED(
                pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&pPropBag))) &&
            pPropBag != nullptr) {
            VARIANT varName;
            VariantInit(&varName);
            if (SUCCEEDED(pPropBag->Read(OLESTR("FriendlyName"), &varName, nullptr)) && varName.vt == VT_BSTR) {
                const Text name(varName.bstrVal,
                                std::min<std::size_t>(SysStringLen(varName.bstrVal), kDeviceNameLength));
                list += OLESTR("\n  ") + Quoted(name.c_str());
            }
            VariantClear(&varName);
            pPropBag->Release();
        }
        pMoniker->Release();
        pMoniker = nullptr;
    }
    pEnumCat->Release();
    return true;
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
        // word of which device or filter is missing, and of the devices there are instead.
        Text message = OLESTR("The ") + Text(category) + OLESTR(" ") + Quoted(name) + OLESTR(" was not found.");
        Text present;
        if (DEVICE_CLSID != CLSID_LegacyAmFilterCategory && ListNames(pDeviceEnum, DEVICE_CLSID, present)) {
            message += present.empty() ? OLESTR("\n\nThere is no ") + Text(category) + OLESTR(".")
                                       : OLESTR("\n\nThe ") + Text(category) +
                                             OLESTR("s there are, by the names looked for:") + present;
            message += OLESTR("\n\n") + RenamingPointer(programName);
        }
        ReportErrorText(message.c_str());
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
    Text message;
    HRESULT failure = PinStatus(pFirst, firstPinName);
    if (FAILED(failure)) {
        message = OLESTR("The pin ") + Quoted(firstPinName) + OLESTR(" of ") + Quoted(LabelOf(pFirst)) +
                  OLESTR(" was not found.");
    } else if (FAILED(failure = PinStatus(pSecond, secondPinName))) {
        message = OLESTR("The pin ") + Quoted(secondPinName) + OLESTR(" of ") + Quoted(LabelOf(pSecond)) +
                  OLESTR(" was not found.");
    } else {
        failure = LastReportedStatus();
        message = OLESTR("The pin ") + Quoted(firstPinName) + OLESTR(" of ") + Quoted(LabelOf(pFirst)) +
                  OLESTR(" could not be connected to the pin ") + Quoted(secondPinName) + OLESTR(" of ") +
                  Quoted(LabelOf(pSecond)) + OLESTR(".");
    }
    ReportErrorText(message.c_str());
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
