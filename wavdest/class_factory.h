// The class objects that a DLL's DllGetClassObject hands out, one for each filter class
// it serves, and the count of IClassFactory::LockServer calls that keep the DLL loaded.
#pragma once

#include <dshow.h>

#include <atomic>
#include <initializer_list>

namespace wavdest {

using FilterMaker = HRESULT (*)(IBaseFilter** out);

struct FilterClass {
    const CLSID& classId;
    FilterMaker make;
};

// DllGetClassObject over the classes a DLL serves: CLASS_E_CLASSNOTAVAILABLE for any
// other.
HRESULT GetFilterClassObject(std::initializer_list<FilterClass> classes, REFCLSID classId, REFIID iid, void** out);

// DllCanUnloadNow: S_OK once no object of the DLL lives and no lock is held.
HRESULT CanUnloadServer();

std::atomic<long>& ServerLocks();

}  // namespace wavdest
