/*
 * Holds what registration leaves behind against the filter's class: its listing, its registry keys
 * and its module-wide reference counting. The registered and unregistered cases look from outside,
 * through the filter category, the registry and CoCreateInstance. The unload cases instead load
 * the DLL from the path in its own InprocServer32 key and call its exports directly, so they need
 * the registration still in place. A failed check ends its case at once. Since DllCanUnloadNow
 * answers for the whole DLL, an object still held by an earlier case changes what the unload cases
 * see.
 */
#include "tests/windows/registration_cases.h"

#include <dshow.h>

#include <string>

#include "tests/windows/recording_graph.h"
#include "wavdest/wav_dest_filter.h"

namespace wintest {
namespace {

using wavdest::ComPtr;

// The subkey brings its own leading backslash, or is empty for the class key itself. A GUID in
// text form is 38 characters with its braces, so 40 leaves room for the terminator.
std::wstring ClassKey(const wchar_t* subkey) {
    wchar_t classId[40] = {};
    StringFromGUID2(wavdest::CLSID_AudioRecorderWavDest, classId, 40);
    return std::wstring(L"CLSID\\") + classId + subkey;
}

// A string value of a key under HKEY_CLASSES_ROOT; false when the key or value is absent.
bool ReadClassString(const std::wstring& key, const wchar_t* name, std::wstring* value) {
    // A null name reads the key's default value. A string too long for the buffer, or a value of
    // another type, also gives false, and then the caller's string is left as it was.
    wchar_t buffer[MAX_PATH * 2] = {};
    DWORD bytes = sizeof buffer - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS) {
        return false;
    }
    *value = buffer;
    return true;
}

// Ends the case when the key is absent, so callers can use the path without testing it.
std::wstring RegisteredDllPath() {
    std::wstring path;
    Check(ReadClassString(ClassKey(L"\\InprocServer32"), nullptr, &path), "the class has no InprocServer32 key");
    return path;
}

// Converts character by character, so only plain ASCII is sure to come through unchanged; it
// serves the failure messages and no comparison.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

void CheckListedAndBinds() {
    ComPtr<IBaseFilter> filter;
    CheckStatus(FindLegacyFilter(wavdest::kWavDestName, filter.Receive()), S_OK,
                "finding exactly one \"AudioRecorder WAV Dest\" in the legacy filter category and binding it");
    CLSID classId{};
    CheckOk(filter->GetClassID(&classId), "IPersist::GetClassID");
    Check(IsEqualCLSID(classId, wavdest::CLSID_AudioRecorderWavDest), "the bound filter is of another class");

    // The path has to lead to a file that exists, since a class key can outlive or misname its
    // DLL.
    const std::wstring path = RegisteredDllPath();
    Check(GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES,
          "InprocServer32 names " + Narrow(path) + ", which does not exist");
    // With no separator find_last_of gives npos, and npos + 1 wraps to 0, so a bare file name is
    // kept whole. The comparison after it ignores case, as Windows file names do.
    const std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    Check(_wcsicmp(name.c_str(), L"wavdest.dll") == 0, "InprocServer32 names " + Narrow(path));
    std::wstring model;
    // "Both" lets COM create the filter directly in single-threaded and multithreaded apartments
    // alike, without a proxy between caller and filter.
    Check(ReadClassString(ClassKey(L"\\InprocServer32"), L"ThreadingModel", &model) && model == L"Both",
          "ThreadingModel is not \"Both\"");
    std::wstring title;
    Check(ReadClassString(ClassKey(L""), nullptr, &title) && title == wavdest::kWavDestName,
          "the class key does not carry the filter's name");
}

// Asks three ways, because each can be left over without the others: the category listing,
// creation by class id, and the class key itself.
void CheckGone() {
    ComPtr<IBaseFilter> filter;
    CheckStatus(FindLegacyFilter(wavdest::kWavDestName, filter.Receive()), S_FALSE,
                "looking for \"AudioRecorder WAV Dest\" in the legacy filter category");
    CheckStatus(CoCreateInstance(wavdest::CLSID_AudioRecorderWavDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                 filter.ReceiveVoid()),
                REGDB_E_CLASSNOTREG, "CoCreateInstance of the filter's class");
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, ClassKey(L"").c_str(), 0, KEY_READ, &key);
    // Closed before the check, which would otherwise end the case with the key still open.
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    // Any other error, such as a denied access, fails too: it would not show that the key is gone.
    Check(status == ERROR_FILE_NOT_FOUND, "the class key is still there");
}

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

// DllCanUnloadNow says S_FALSE while any object of the DLL or any lock of its class
// object lives, and S_OK once all are gone.
void CheckUnloadsWhenReleased() {
    // This load holds a reference of its own, so the DLL stays mapped and the two function
    // pointers stay good whatever DllCanUnloadNow answers, until FreeLibrary at the end.
    const HMODULE dll = LoadLibraryW(RegisteredDllPath().c_str());
    Check(dll != nullptr, "LoadLibrary of the registered DLL failed: error " + std::to_string(GetLastError()));
    const auto getClassObject =
        reinterpret_cast<GetClassObjectFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    const auto canUnloadNow =
        reinterpret_cast<CanUnloadNowFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
    Check(getClassObject != nullptr && canUnloadNow != nullptr, "the DLL lacks its COM exports");
    auto expectUnload = [&](HRESULT expected, const char* when) {
        CheckStatus(canUnloadNow(), expected, std::string("DllCanUnloadNow ") + when);
    };

    // A baseline: if something were still held here, the later S_FALSE answers would prove nothing
    // about the objects made below.
    expectUnload(S_OK, "once every earlier case released what it held");
    ComPtr<IClassFactory> factory;
    CheckStatus(getClassObject(CLSID_FilterGraph, IID_IClassFactory, factory.ReceiveVoid()), CLASS_E_CLASSNOTAVAILABLE,
                "DllGetClassObject of another class");
    CheckOk(getClassObject(wavdest::CLSID_AudioRecorderWavDest, IID_IClassFactory, factory.ReceiveVoid()),
            "DllGetClassObject");
    expectUnload(S_FALSE, "while the class object lives");
    CheckOk(factory->LockServer(TRUE), "IClassFactory::LockServer(TRUE)");
    ComPtr<IBaseFilter> filter;
    // The class object merely stands in as a non-null outer object; any aggregation has to be
    // refused.
    CheckStatus(factory->CreateInstance(factory.Get(), IID_IBaseFilter, filter.ReceiveVoid()), CLASS_E_NOAGGREGATION,
                "CreateInstance with an outer object");
    CheckOk(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.ReceiveVoid()), "IClassFactory::CreateInstance");
    factory.Reset();
    expectUnload(S_FALSE, "while the server is locked and a filter lives");

    // The pin and the enumerators must be taken while the filter pointer is still held. Afterwards
    // the references are dropped in stages, so that each S_FALSE below rests on fewer holders.
    ComPtr<IPin> in;
    CheckOk(filter->FindPin(L"In", in.Receive()), "FindPin(\"In\")");
    ComPtr<IEnumMediaTypes> types;
    CheckOk(in->EnumMediaTypes(types.Receive()), "IPin::EnumMediaTypes");
    ComPtr<IEnumPins> pins;
    CheckOk(filter->EnumPins(pins.Receive()), "IBaseFilter::EnumPins");
    ComPtr<IEnumPins> clone;
    CheckOk(pins->Clone(clone.Receive()), "IEnumPins::Clone");
    filter.Reset();
    pins.Reset();
    // The lock belongs to the server and not to one class object pointer: the factory that locked
    // was released above, and a newly fetched one undoes its lock.
    CheckOk(getClassObject(wavdest::CLSID_AudioRecorderWavDest, IID_IClassFactory, factory.ReceiveVoid()),
            "DllGetClassObject");
    CheckOk(factory->LockServer(FALSE), "IClassFactory::LockServer(FALSE)");
    factory.Reset();
    expectUnload(S_FALSE, "while a pin and two enumerators live");
    // Leaves the clone alone, though the enumerator it was cloned from is already gone: it has to
    // hold the DLL by itself.
    in.Reset();
    types.Reset();
    expectUnload(S_FALSE, "while a pin enumerator lives");
    clone.Reset();
    expectUnload(S_OK, "once everything is released");
    FreeLibrary(dll);
}

// An unlock that no lock went before leaves nothing owed: the lock after it still holds
// the DLL.
void CheckUnbalancedUnlock() {
    const HMODULE dll = LoadLibraryW(RegisteredDllPath().c_str());
    Check(dll != nullptr, "LoadLibrary of the registered DLL failed: error " + std::to_string(GetLastError()));
    const auto getClassObject =
        reinterpret_cast<GetClassObjectFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    const auto canUnloadNow =
        reinterpret_cast<CanUnloadNowFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
    Check(getClassObject != nullptr && canUnloadNow != nullptr, "the DLL lacks its COM exports");
    ComPtr<IClassFactory> factory;
    CheckOk(getClassObject(wavdest::CLSID_AudioRecorderWavDest, IID_IClassFactory, factory.ReceiveVoid()),
            "DllGetClassObject");
    // With a count that went below zero, this unlock would give -1 and the lock after it 0, and
    // the DLL would report that it can unload. Held at zero, the count goes 0, then 1.
    CheckOk(factory->LockServer(FALSE), "IClassFactory::LockServer(FALSE) with no lock held");
    CheckOk(factory->LockServer(TRUE), "IClassFactory::LockServer(TRUE)");
    // Released first so that the lock is the only thing left to hold the DLL when it is asked.
    factory.Reset();
    // The answer is kept and checked only after the unlock below, so a wrong one does not end the
    // case with the server still locked.
    const HRESULT locked = canUnloadNow();
    CheckOk(getClassObject(wavdest::CLSID_AudioRecorderWavDest, IID_IClassFactory, factory.ReceiveVoid()),
            "DllGetClassObject");
    CheckOk(factory->LockServer(FALSE), "IClassFactory::LockServer(FALSE)");
    factory.Reset();
    CheckStatus(locked, S_FALSE, "DllCanUnloadNow while the one lock taken after the unbalanced unlock holds");
    CheckStatus(canUnloadNow(), S_OK, "DllCanUnloadNow once that lock is released");
    FreeLibrary(dll);
}

}  // namespace

std::vector<TestCase> RegisteredCases() {
    return {{"the legacy filter category lists \"AudioRecorder WAV Dest\" and binds it to this DLL's class",
             CheckListedAndBinds}};
}

// Each case finishes by expecting S_OK, so the first hands the second a DLL with nothing held.
std::vector<TestCase> UnloadCases() {
    return {{"the DLL can unload once every object and lock is released", CheckUnloadsWhenReleased},
            {"an unlock of the class object with no lock held leaves the next lock holding", CheckUnbalancedUnlock}};
}

std::vector<TestCase> UnregisteredCases() {
    return {{"after regsvr32 /u nothing lists, creates or registers \"AudioRecorder WAV Dest\"", CheckGone}};
}

}  // namespace wintest
