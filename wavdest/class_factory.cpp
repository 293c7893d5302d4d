/*
 * Finds the maker for a requested class ID, wraps it in a class factory and answers whether the
 * DLL may unload. GetFilterClassObject makes a new FilterFactory for each matching request, and
 * that factory runs its maker on each CreateInstance. Unloading depends on two counts, the live
 * COM objects and the server locks, and both must be zero.
 */
#include "wavdest/class_factory.h"

#include "wavdest/com_base.h"

namespace wavdest {
namespace {

class FilterFactory : public IClassFactory {
public:
    explicit FilterFactory(FilterMaker make) : make_(make) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IClassFactory, this}});
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        ComPtr<IBaseFilter> filter;
        // The caller's reference comes from QueryInterface, not from the maker, so an iid the
        // filter lacks leaves nothing behind.
        if (const HRESULT hr = make_(filter.Receive()); FAILED(hr)) return hr;
        return filter->QueryInterface(iid, out);
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            ServerLocks().fetch_add(1);
            return S_OK;
        }
        // An unlock that no lock went before must not leave the count owing one, or a
        // later lock would let the DLL unload under it.
        long held = ServerLocks().load();
        // A failed exchange reloads held: if another thread drops the count from 1 to 0 first, the
        // loop ends without subtracting.
        while (held > 0 && !ServerLocks().compare_exchange_weak(held, held - 1)) {
        }
        return S_OK;
    }

private:
    const FilterMaker make_;
};

}  // namespace

HRESULT GetFilterClassObject(std::initializer_list<FilterClass> classes, REFCLSID classId, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (const FilterClass& served : classes) {
        if (!IsEqualCLSID(classId, served.classId)) continue;
        ComPtr<IClassFactory> factory = ComPtr<IClassFactory>::Adopt(MakeCom<FilterFactory>(served.make));
        return factory->QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadServer() { return LiveComObjects().load() == 0 && ServerLocks().load() == 0 ? S_OK : S_FALSE; }

// Shared by all factories, so a lock taken through one may be undone through another.
std::atomic<long>& ServerLocks() {
    static std::atomic<long> locks{0};
    return locks;
}

}  // namespace wavdest
