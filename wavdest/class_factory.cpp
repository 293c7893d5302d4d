#include "wavdest/class_factory.h"

#include "wavdest/com_base.h"
#include "wavdest/wav_dest_filter.h"

namespace wavdest {
namespace {

class WavDestFactory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IClassFactory, this}});
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        ComPtr<IBaseFilter> filter;
        if (const HRESULT hr = CreateWavDestFilter(filter.Receive()); FAILED(hr)) return hr;
        return filter->QueryInterface(iid, out);
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            ServerLocks().fetch_add(1);
        } else {
            ServerLocks().fetch_sub(1);
        }
        return S_OK;
    }
};

}  // namespace

HRESULT CreateWavDestFactory(IClassFactory** out) {
    if (out == nullptr) return E_POINTER;
    *out = MakeCom<WavDestFactory>();
    return S_OK;
}

std::atomic<long>& ServerLocks() {
    static std::atomic<long> locks{0};
    return locks;
}

}  // namespace wavdest
