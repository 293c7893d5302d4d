// regsvr32's two entry points. Registering writes the class's InprocServer32 key (this
// DLL's own path, ThreadingModel Both) and lists the filter in the legacy filter
// category through the platform's filter mapper, under the name the programs look up;
// unregistering removes both. Either needs an administrator: the keys are the machine's.
#include <dshow.h>
#include <windows.h>

#include <string>

#include "wavdest/com_base.h"
#include "wavdest/wav_dest_filter.h"

using wavdest::CLSID_AudioRecorderWavDest;
using wavdest::ComPtr;

namespace {

// Merit "do not use": the filter joins a graph only when a program asks for it by name,
// never when the platform looks for a filter to render a stream with.
const REGPINTYPES kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}, {&MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT}};
const REGPINTYPES kOutputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_WAVE}};
const REGFILTERPINS2 kPins[] = {
    {0, 1, 2, kInputTypes, 0, nullptr, &GUID_NULL},
    {REG_PINFLAG_B_OUTPUT, 1, 1, kOutputTypes, 0, nullptr, &GUID_NULL},
};

// COM for the length of one call, as regsvr32 need not have started it.
class ComScope {
public:
    ComScope() : started_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComScope() {
        if (started_) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    const bool started_;
};

std::wstring ClassKeyPath() {
    wchar_t classId[40] = {};
    StringFromGUID2(CLSID_AudioRecorderWavDest, classId, static_cast<int>(std::size(classId)));
    return std::wstring(L"CLSID\\") + classId;
}

HRESULT ModulePath(std::wstring* path) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ClassKeyPath), &module)) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
        if (length < buffer.size()) {
            buffer.resize(length);
            *path = buffer;
            return S_OK;
        }
        buffer.resize(buffer.size() * 2);
    }
}

HRESULT SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return HRESULT_FROM_WIN32(
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes));
}

HRESULT WriteKey(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    const LSTATUS status =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    const HRESULT hr = SetString(key, name, value);
    RegCloseKey(key);
    return hr;
}

HRESULT WriteClassKey() {
    std::wstring modulePath;
    HRESULT hr = ModulePath(&modulePath);
    const std::wstring classKey = ClassKeyPath();
    const std::wstring serverKey = classKey + L"\\InprocServer32";
    if (SUCCEEDED(hr)) hr = WriteKey(classKey, nullptr, wavdest::kWavDestName);
    if (SUCCEEDED(hr)) hr = WriteKey(serverKey, nullptr, modulePath);
    if (SUCCEEDED(hr)) hr = WriteKey(serverKey, L"ThreadingModel", L"Both");
    return hr;
}

// What is not there counts as removed.
HRESULT DeleteClassKey() {
    const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKeyPath().c_str());
    return status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT CreateMapper(ComPtr<IFilterMapper2>* mapper) {
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            mapper->ReceiveVoid());
}

HRESULT ListFilter() {
    ComPtr<IFilterMapper2> mapper;
    if (const HRESULT hr = CreateMapper(&mapper); FAILED(hr)) return hr;
    REGFILTER2 filter{};
    filter.dwVersion = 2;
    filter.dwMerit = MERIT_DO_NOT_USE;
    filter.cPins2 = static_cast<ULONG>(std::size(kPins));
    filter.rgPins2 = kPins;
    return mapper->RegisterFilter(CLSID_AudioRecorderWavDest, wavdest::kWavDestName, nullptr,
                                  &CLSID_LegacyAmFilterCategory, nullptr, &filter);
}

HRESULT UnlistFilter() {
    ComPtr<IFilterMapper2> mapper;
    if (const HRESULT hr = CreateMapper(&mapper); FAILED(hr)) return hr;
    const HRESULT hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, CLSID_AudioRecorderWavDest);
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

}  // namespace

STDAPI DllRegisterServer() {
    ComScope com;
    HRESULT hr = WriteClassKey();
    if (SUCCEEDED(hr)) hr = ListFilter();
    // Half a registration would leave a class that nothing lists, or a listing without
    // its class.
    if (FAILED(hr)) {
        UnlistFilter();
        DeleteClassKey();
    }
    return hr;
}

STDAPI DllUnregisterServer() {
    ComScope com;
    const HRESULT unlisted = UnlistFilter();
    const HRESULT deleted = DeleteClassKey();
    return FAILED(unlisted) ? unlisted : deleted;
}
