/*
 * Wraps one device entry as a COM moniker. Binding to storage yields a property bag built from the
 * entry's name, while binding to an object runs the entry's create function and may print its
 * notice. Neither bind changes the entry, so they can come in either order and be repeated.
 */
#include "platform/devenum/device_moniker.h"

#include <cstdio>

#include "platform/com/com_object.h"
#include "platform/com/error_text.h"
#include "platform/devenum/property_bag.h"

namespace platform {

namespace {

class DeviceMoniker : public IMoniker {
public:
    explicit DeviceMoniker(DeviceEntry entry) : entry_(std::move(entry)) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IMoniker, this}});
    }

    HRESULT BindToObject(IBindCtx* /*context*/, IMoniker* /*left*/, REFIID iid, void** object) override {
        ClearErrorText();
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // Holds the new filter only until return: the caller's reference comes from the
        // QueryInterface at the end, so an unsupported iid releases the filter again.
        ComPtr<IBaseFilter> filter;
        // The platform's edge: a filter that cannot be made says why on this thread.
        if (const Failure made = entry_.create(filter.Receive()); made.Failed()) return Report(made);
        // Printed only once the filter exists, but before iid is checked, and again on each later
        // bind.
        if (!entry_.namesakesNotice.empty()) {
            std::fputs((entry_.namesakesNotice + "\n").c_str(), stderr);
            std::fflush(stderr);
        }
        return filter->QueryInterface(iid, object);
    }

    HRESULT BindToStorage(IBindCtx* /*context*/, IMoniker* /*left*/, REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        ComPtr<IPropertyBag> bag;
        // The bag receives its own copy of the name, so it does not depend on this moniker's
        // lifetime.
        const HRESULT hr = CreatePropertyBag(entry_.friendlyName, bag.Receive());
        if (FAILED(hr)) return hr;
        return bag->QueryInterface(iid, object);
    }

private:
    const DeviceEntry entry_;
};

}  // namespace

HRESULT CreateDeviceMoniker(DeviceEntry entry, IMoniker** out) {
    if (out == nullptr) return E_POINTER;
    *out = MakeCom<DeviceMoniker>(std::move(entry));
    return S_OK;
}

}  // namespace platform
