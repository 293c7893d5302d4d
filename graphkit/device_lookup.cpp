#include "graphkit/device_lookup.h"

#include "graphkit/console_lines.h"
#include "graphkit/report_error.h"

int NamesEqual(BSTR nameRead, BSTR wantedName) {
    const UINT length = SysStringLen(nameRead);
    if (length != SysStringLen(wantedName)) return 0;
    for (UINT i = 0; i < length; ++i) {
        // Only the low byte of each unit counts, as the device names were compared
        // byte by byte.
        if ((nameRead[i] & 0xFF) != (wantedName[i] & 0xFF)) return 0;
    }
    return 1;
}

namespace {

// Reads one entry's friendly name and compares it. A failed bind or read is shown
// and costs only this entry; a name that is not a string is never read as one.
bool EntryMatches(IMoniker* pMoniker, BSTR wantedName) {
    IPropertyBag* pPropBag = nullptr;
    HRESULT hr = pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&pPropBag));
    if (FAILED(hr)) {
        ReportError(hr);
        return false;
    }
    if (pPropBag == nullptr) return false;

    VARIANT varName;
    VariantInit(&varName);
    hr = pPropBag->Read(OLESTR("FriendlyName"), &varName, nullptr);
    if (FAILED(hr)) ReportError(hr);

    const bool match = SUCCEEDED(hr) && varName.vt == VT_BSTR && NamesEqual(varName.bstrVal, wantedName);
    if (match) WriteWideLine({varName.bstrVal, OLESTR(" found")});
    VariantClear(&varName);
    pPropBag->Release();
    return match;
}

}  // namespace

IMoniker* FindDeviceMoniker(ICreateDevEnum* pDeviceEnum, GUID DEVICE_CLSID, BSTR wantedName) {
    if (pDeviceEnum == nullptr) return nullptr;

    IEnumMoniker* pEnumCat = nullptr;
    const HRESULT hr = pDeviceEnum->CreateClassEnumerator(DEVICE_CLSID, &pEnumCat, 0);
    // S_FALSE too: the platform answers it, without an enumerator, for an empty category.
    if (hr != S_OK || pEnumCat == nullptr) {
        ReportError(hr);
        if (pEnumCat != nullptr) pEnumCat->Release();
        return nullptr;
    }

    IMoniker* pMoniker = nullptr;
    ULONG cFetched = 0;
    while (pEnumCat->Next(1, &pMoniker, &cFetched) == S_OK && pMoniker != nullptr) {
        if (EntryMatches(pMoniker, wantedName)) {
            pEnumCat->Release();
            return pMoniker;
        }
        pMoniker->Release();
        pMoniker = nullptr;
    }
    pEnumCat->Release();
    return nullptr;
}
