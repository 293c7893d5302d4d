// The class object that DllGetClassObject hands out for the filter, and the count of
// IClassFactory::LockServer calls that keep the DLL loaded.
#pragma once

#include <unknwn.h>
#include <windows.h>

#include <atomic>

namespace wavdest {

HRESULT CreateWavDestFactory(IClassFactory** out);

std::atomic<long>& ServerLocks();

}  // namespace wavdest
