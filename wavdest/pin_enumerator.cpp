/*
 * Walks a list of pins fixed when the enumerator is created, from a position that Next and Skip
 * move on and Reset takes back to the start. The list holds bare pointers, valid because filter_
 * keeps the filter alive; a pin handed out gets a reference for the caller to release.
 */
#include "wavdest/pin_enumerator.h"

#include <algorithm>

#include "wavdest/com_base.h"

namespace wavdest {
namespace {

class PinEnumerator : public IEnumPins {
public:
    PinEnumerator(IBaseFilter* filter, std::vector<IPin*> pins, size_t position)
        : filter_(ComPtr<IBaseFilter>::Share(filter)), pins_(std::move(pins)), position_(position) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IEnumPins, this}});
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override {
        // Without fetched, the return value alone must tell how many pins came, which works for
        // one at most.
        if (pins == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
        ULONG given = 0;
        for (; given < count && position_ < pins_.size(); ++given, ++position_) {
            pins[given] = pins_[position_];
            pins[given]->AddRef();
        }
        if (fetched != nullptr) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // position_ never passes the end, so this cannot wrap. With 2 pins left, Skip(5) goes to
        // the end and returns S_FALSE.
        const size_t left = pins_.size() - position_;
        position_ += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) override {
        // The clone has its own copy of the list and starts at this position; afterwards the two
        // move independently.
        if (out == nullptr) return E_POINTER;
        *out = MakeCom<PinEnumerator>(filter_.Get(), pins_, position_);
        return S_OK;
    }

private:
    const ComPtr<IBaseFilter> filter_;
    const std::vector<IPin*> pins_;
    size_t position_;
};

}  // namespace

HRESULT CreatePinEnumerator(IBaseFilter* filter, std::vector<IPin*> pins, IEnumPins** out) {
    if (out == nullptr) return E_POINTER;
    *out = MakeCom<PinEnumerator>(filter, std::move(pins), 0);
    return S_OK;
}

}  // namespace wavdest
