/*
 * Writes and removes the entries by which COM and the filter mapper find the DLL's filters.
 * Registering gets the module's path and the mapper before it writes anything, and its first
 * failure skips the remaining writes and leads to the clean-up. Unregistering carries on past a
 * failure and reports the first. Both declare the ComScope before the mapper, so the mapper is
 * released while COM is still started.
 */
#include "wavdest/server_registration.h"

#include <windows.h>

#include <string>

#include "wavdest/com_base.h"

namespace wavdest {
namespace {

// COM for the length of one call, as regsvr32 need not have started it.
class ComScope {
public:
    // S_FALSE, for a thread that has COM already, counts as success and needs its CoUninitialize
    // as well. A thread in the other apartment mode gives a failure: COM is usable there, but this
    // scope has nothing to undo.
    ComScope() : started_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComScope() {
        if (started_) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    const bool started_;
};

std::wstring ClassKeyPath(const CLSID& classId) {
    // A GUID's text is 38 characters with its braces, 39 with the terminator.
    wchar_t text[40] = {};
    StringFromGUID2(classId, text, static_cast<int>(std::size(text)));
    return std::wstring(L"CLSID\\") + text;
}

HRESULT ModulePath(std::wstring* path) {
    HMODULE module = nullptr;
    // An address inside this DLL finds its module; a null name would find the host program's. The
    // reference count stays as it was, so there is no handle to free.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModulePath), &module)) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
        // A length equal to the buffer's size means the path was cut, so the buffer doubles, from
        // 260 to 520 and on, until the path fits with its terminator.
        if (length < buffer.size()) {
            buffer.resize(length);
            *path = buffer;
            return S_OK;
        }
        buffer.resize(buffer.size() * 2);
    }
}

HRESULT SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
    // The registry wants the size in bytes, terminator included: "Both" gives 5 * 2 = 10.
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

HRESULT WriteClassKey(const FilterListing& listing, const std::wstring& modulePath) {
    const std::wstring classKey = ClassKeyPath(listing.classId);
    const std::wstring serverKey = classKey + L"\\InprocServer32";
    // A null value name sets the key's default value, where COM looks for the server's path in
    // InprocServer32.
    HRESULT hr = WriteKey(classKey, nullptr, listing.name);
    if (SUCCEEDED(hr)) hr = WriteKey(serverKey, nullptr, modulePath);
    if (SUCCEEDED(hr)) hr = WriteKey(serverKey, L"ThreadingModel", L"Both");
    return hr;
}

// What is not there counts as removed.
HRESULT DeleteClassKey(const FilterListing& listing) {
    // Takes the subkeys too, so InprocServer32 goes with its class.
    const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKeyPath(listing.classId).c_str());
    return status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT CreateMapper(ComPtr<IFilterMapper2>* mapper) {
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            mapper->ReceiveVoid());
}

HRESULT ListFilter(IFilterMapper2* mapper, const FilterListing& listing) {
    return mapper->RegisterFilter(listing.classId, listing.name, nullptr, &listing.category, nullptr, &listing.filter);
}

HRESULT UnlistFilter(IFilterMapper2* mapper, const FilterListing& listing) {
    const HRESULT hr = mapper->UnregisterFilter(&listing.category, nullptr, listing.classId);
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

}  // namespace

HRESULT RegisterFilters(std::span<const FilterListing> listings) {
    ComScope com;
    std::wstring modulePath;
    HRESULT hr = ModulePath(&modulePath);
    ComPtr<IFilterMapper2> mapper;
    if (SUCCEEDED(hr)) hr = CreateMapper(&mapper);
    for (const FilterListing& listing : listings) {
        if (SUCCEEDED(hr)) hr = WriteClassKey(listing, modulePath);
        if (SUCCEEDED(hr)) hr = ListFilter(mapper.Get(), listing);
    }
    // Half a registration would leave a class that nothing lists, or a listing without
    // its class.
    if (FAILED(hr)) {
        // Covers listings that were never reached as well, since removing what is absent succeeds.
        // The results are dropped, so hr still tells why the registration failed.
        for (const FilterListing& listing : listings) {
            if (mapper) UnlistFilter(mapper.Get(), listing);
            DeleteClassKey(listing);
        }
    }
    return hr;
}

HRESULT UnregisterFilters(std::span<const FilterListing> listings) {
    ComScope com;
    ComPtr<IFilterMapper2> mapper;
    HRESULT first = CreateMapper(&mapper);
    for (const FilterListing& listing : listings) {
        // Without a mapper the listing stays, but the class key is still deleted, and the mapper's
        // failure is what the caller gets.
        const HRESULT unlisted = mapper ? UnlistFilter(mapper.Get(), listing) : first;
        const HRESULT deleted = DeleteClassKey(listing);
        // Once first holds a failure it is kept; within one listing, a failed unlisting goes
        // before a failed deletion.
        if (SUCCEEDED(first)) first = FAILED(unlisted) ? unlisted : deleted;
    }
    return first;
}

}  // namespace wavdest
