/*
 * Walks a fixed list of device entries and makes a moniker for each one as it is asked for. Next,
 * Skip and Reset share one position, which a mutex guards, so calls from several threads take
 * turns. A moniker gets its own copy of its entry and does not need the enumerator to stay alive.
 */
#include "platform/devenum/moniker_enum.h"

#include <mutex>

#include "platform/com/com_object.h"
#include "platform/devenum/device_moniker.h"

namespace platform {

namespace {

class MonikerEnum : public IEnumMoniker {
public:
    explicit MonikerEnum(std::shared_ptr<const std::vector<DeviceEntry>> entries) : entries_(std::move(entries)) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IEnumMoniker, this}});
    }

    // S_OK when all `count` monikers were handed out, S_FALSE when the entries ran out first.
    HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
        if (monikers == nullptr) return E_POINTER;
        // The platform allows no count but 1 without a place for the number fetched.
        if (fetched == nullptr && count != 1) return E_POINTER;
        std::lock_guard guard(mutex_);
        ULONG given = 0;
        // With three entries, a first Next(2) gives two monikers and S_OK; a second gives one and
        // S_FALSE.
        while (given < count && next_ < entries_->size()) {
            const HRESULT hr = CreateDeviceMoniker((*entries_)[next_], &monikers[given]);
            // On failure the caller owns no moniker from this call.
            if (FAILED(hr)) {
                while (given > 0) monikers[--given]->Release();
                if (fetched != nullptr) *fetched = 0;
                return hr;
            }
            ++given;
            ++next_;
        }
        if (fetched != nullptr) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }

    HRESULT Skip(ULONG count) override {
        std::lock_guard guard(mutex_);
        // The position never passes the end, so this cannot wrap. From position 3 of 5, Skip(2)
        // reaches 5 with S_OK, while Skip(3) stops at 5 with S_FALSE.
        const std::size_t left = entries_->size() - next_;
        if (count > left) {
            next_ = entries_->size();
            return S_FALSE;
        }
        next_ += count;
        return S_OK;
    }

    HRESULT Reset() override {
        std::lock_guard guard(mutex_);
        next_ = 0;
        return S_OK;
    }

private:
    const std::shared_ptr<const std::vector<DeviceEntry>> entries_;
    std::mutex mutex_;
    std::size_t next_ = 0;
};

}  // namespace

HRESULT CreateMonikerEnum(std::shared_ptr<const std::vector<DeviceEntry>> entries, IEnumMoniker** out) {
    if (out == nullptr) return E_POINTER;
    *out = MakeCom<MonikerEnum>(std::move(entries));
    return S_OK;
}

}  // namespace platform
