#include "wavdest/file_claim.h"

#include <dshow.h>
#include <oleauto.h>

#include <algorithm>
#include <vector>

#include "wavdest/com_base.h"

namespace wavdest {
namespace {

// The global namespace, so that recordings in other sessions of the machine are seen.
constexpr wchar_t kClaimPrefix[] = L"Global\\micrecorders-recording-into:";

std::wstring FullPathOf(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::vector<wchar_t> full(needed);
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    return length > 0 && length < needed ? std::wstring(full.data(), length) : path;
}

// The file may not exist yet; its folder does.
std::wstring LongFolderPathOf(const std::wstring& full) {
    const std::size_t slash = full.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return full;
    const std::wstring folder = full.substr(0, slash);
    const DWORD needed = GetLongPathNameW(folder.c_str(), nullptr, 0);
    if (needed == 0) return full;
    std::vector<wchar_t> longer(needed);
    const DWORD length = GetLongPathNameW(folder.c_str(), longer.data(), needed);
    if (length == 0 || length >= needed) return full;
    return std::wstring(longer.data(), length) + full.substr(slash);
}

// The file name the filter that owns this pin writes to; false for a filter that is no
// file sink or has no file yet. Wine's File writer answers GetCurFile with E_NOTIMPL:
// its file is then the name it joined the graph under, which a program gives it as the
// platform's own graph builder does (the name our programs set, "..\test.wav").
bool FileNameBehind(IPin* pin, std::wstring* name) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info)) || info.pFilter == nullptr) return false;
    ComPtr<IBaseFilter> filter = ComPtr<IBaseFilter>::Adopt(info.pFilter);
    ComPtr<IFileSinkFilter> sink = filter.As<IFileSinkFilter>(IID_IFileSinkFilter);
    if (!sink) return false;
    LPOLESTR fileName = nullptr;
    AM_MEDIA_TYPE type{};
    const HRESULT hr = sink->GetCurFile(&fileName, &type);
    if (hr == E_NOTIMPL) {
        FILTER_INFO joined{};
        if (FAILED(filter->QueryFilterInfo(&joined))) return false;
        if (joined.pGraph != nullptr) joined.pGraph->Release();
        *name = joined.achName;
        return joined.pGraph != nullptr && !name->empty();
    }
    if (FAILED(hr)) return false;
    if (type.pbFormat != nullptr) CoTaskMemFree(type.pbFormat);
    if (type.pUnk != nullptr) type.pUnk->Release();
    const bool named = fileName != nullptr && fileName[0] != L'\0';
    if (named) *name = fileName;
    CoTaskMemFree(fileName);
    return named;
}

// The words go as the thread's COM error information, which the programs show in
// place of the status's own text.
HRESULT Refuse(HRESULT status, const std::wstring& words) {
    ComPtr<ICreateErrorInfo> created;
    if (SUCCEEDED(CreateErrorInfo(created.Receive()))) {
        created->SetDescription(const_cast<LPOLESTR>(words.c_str()));
        ComPtr<IErrorInfo> info = created.As<IErrorInfo>(IID_IErrorInfo);
        if (info) SetErrorInfo(0, info.Get());
    }
    return status;
}

}  // namespace

std::wstring ClaimNameOf(const std::wstring& path) {
    std::wstring name = LongFolderPathOf(FullPathOf(path));
    CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    // A backslash would name a namespace.
    std::replace(name.begin(), name.end(), L'\\', L'/');
    return name;
}

HRESULT FileClaim::ClaimFileBehind(IPin* downstream) {
    Release();
    std::wstring path;
    if (downstream == nullptr || !FileNameBehind(downstream, &path)) return S_OK;
    const std::wstring name = kClaimPrefix + ClaimNameOf(path);
    const HANDLE claim = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    const DWORD error = GetLastError();
    // Another user's claim is there too when it cannot be opened.
    if ((claim != nullptr && error == ERROR_ALREADY_EXISTS) || (claim == nullptr && error == ERROR_ACCESS_DENIED)) {
        if (claim != nullptr) CloseHandle(claim);
        return Refuse(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION),
                      L"Cannot open '" + FullPathOf(path) + L"' for writing: another program is recording into it");
    }
    // A claim that cannot be made at all keeps no recording out: it only guards against
    // a second one of ours.
    claim_ = claim;
    return S_OK;
}

void FileClaim::Release() {
    if (claim_ != nullptr) CloseHandle(claim_);
    claim_ = nullptr;
}

}  // namespace wavdest
