// The entry points through which the COM run time uses the DLL: the filter's class
// object, and whether anything of the DLL is still in use.
#include <unknwn.h>
#include <windows.h>

#include "wavdest/class_factory.h"
#include "wavdest/com_base.h"
#include "wavdest/wav_dest_filter.h"

using wavdest::ComPtr;

STDAPI DllGetClassObject(REFCLSID classId, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(classId, wavdest::CLSID_AudioRecorderWavDest)) return CLASS_E_CLASSNOTAVAILABLE;
    ComPtr<IClassFactory> factory;
    if (const HRESULT hr = wavdest::CreateWavDestFactory(factory.Receive()); FAILED(hr)) return hr;
    return factory->QueryInterface(iid, out);
}

STDAPI DllCanUnloadNow() {
    return wavdest::LiveComObjects().load() == 0 && wavdest::ServerLocks().load() == 0 ? S_OK : S_FALSE;
}
