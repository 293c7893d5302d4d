/*
 * Records per thread which apartment model it entered, and creates objects by looking their class
 * up in the ComClasses table, which a thread may do only after CoInitializeEx.
 */
#include "platform/com/com_runtime.h"

#include "platform/com/com_classes.h"
#include "platform/com/com_object.h"

namespace {

// The apartment model this thread entered, or -1 before CoInitializeEx.
thread_local long threadApartment = -1;

}  // namespace

HRESULT CoInitializeEx(void* /*reserved*/, DWORD concurrencyModel) {
    if (threadApartment == -1) {
        threadApartment = static_cast<long>(concurrencyModel);
        return S_OK;
    }
    // The first model stays: after 0x2, another 0x2 gives S_FALSE, still a success, while 0x0
    // gives RPC_E_CHANGED_MODE.
    return threadApartment == static_cast<long>(concurrencyModel) ? S_FALSE : RPC_E_CHANGED_MODE;
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD /*context*/, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (threadApartment == -1) return CO_E_NOTINITIALIZED;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    for (const platform::ComClass& entry : platform::ComClasses()) {
        if (entry.clsid != clsid) continue;
        platform::ComPtr<IUnknown> instance;
        const HRESULT hr = entry.create(instance.Receive());
        if (FAILED(hr)) return hr;
        // The local pointer drops its own reference on return, so the caller holds just the one
        // QueryInterface gave; without that interface the new object goes away.
        return instance->QueryInterface(iid, object);
    }
    return REGDB_E_CLASSNOTREG;
}

namespace platform {

bool ComInitializedOnThisThread() { return threadApartment != -1; }

}  // namespace platform
