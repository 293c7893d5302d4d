/*
 * Keeps named strings in a map that starts with the friendly name. Write adds a string or replaces
 * one, FriendlyName included, and Read hands out a fresh BSTR copy that the caller must free. One
 * mutex covers the map in both, so a read never meets a half-made write.
 */
#include "platform/devenum/property_bag.h"

#include <map>
#include <mutex>

#include "platform/com/com_object.h"

namespace platform {

namespace {

class PropertyBag : public IPropertyBag {
public:
    explicit PropertyBag(std::u16string friendlyName) { values_[u"FriendlyName"] = std::move(friendlyName); }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IPropertyBag, this}});
    }

    HRESULT Read(LPCOLESTR propertyName, VARIANT* value, IErrorLog* /*errorLog*/) override {
        if (propertyName == nullptr || value == nullptr) return E_POINTER;
        std::lock_guard guard(mutex_);
        const auto found = values_.find(propertyName);
        if (found == values_.end()) return E_INVALIDARG;
        // SysAllocStringLen keeps the units as they are, a lone surrogate half included.
        BSTR text = SysAllocStringLen(found->second.data(), static_cast<UINT>(found->second.size()));
        if (text == nullptr) return E_OUTOFMEMORY;
        // The copy is made first, so running out of memory leaves the caller's value untouched.
        // Clearing frees what the value held, so it must be initialised before the call, if only
        // to VT_EMPTY.
        VariantClear(value);
        value->vt = VT_BSTR;
        value->bstrVal = text;
        return S_OK;
    }

    // Stores strings for later reads in this bag; the platform's device entries are not
    // changed by it.
    HRESULT Write(LPCOLESTR propertyName, VARIANT* value) override {
        if (propertyName == nullptr || value == nullptr) return E_POINTER;
        if (value->vt != VT_BSTR) return E_INVALIDARG;
        std::lock_guard guard(mutex_);
        // The length comes from the BSTR itself, so zeros inside the text are kept.
        values_[propertyName] = std::u16string(value->bstrVal, SysStringLen(value->bstrVal));
        return S_OK;
    }

private:
    std::mutex mutex_;
    std::map<std::u16string, std::u16string> values_;
};

}  // namespace

HRESULT CreatePropertyBag(std::u16string friendlyName, IPropertyBag** out) {
    if (out == nullptr) return E_POINTER;
    *out = MakeCom<PropertyBag>(std::move(friendlyName));
    return S_OK;
}

}  // namespace platform
