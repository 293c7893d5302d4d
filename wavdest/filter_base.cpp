#include "wavdest/filter_base.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <utility>

#include "wavdest/pin_enumerator.h"

namespace wavdest {
namespace {

constexpr wchar_t kVendor[] = L"micrecorders";

}  // namespace

HRESULT FilterBase::QueryInterface(REFIID iid, void** out) {
    return AnswerInterface(iid, out,
                           {{IID_IUnknown, static_cast<IBaseFilter*>(this)},
                            {IID_IPersist, static_cast<IBaseFilter*>(this)},
                            {IID_IMediaFilter, static_cast<IBaseFilter*>(this)},
                            {IID_IBaseFilter, static_cast<IBaseFilter*>(this)}});
}

HRESULT FilterBase::GetClassID(CLSID* classId) {
    if (classId == nullptr) return E_POINTER;
    *classId = classId_;
    return S_OK;
}

HRESULT FilterBase::Stop() {
    std::lock_guard held(stateLock_);
    if (state_ == State_Stopped) return S_OK;
    // The state changes before the pins are deactivated, so a streaming thread whose wait for a
    // buffer is broken off already reads State_Stopped.
    state_ = State_Stopped;
    DeactivatePins();
    OnStop();
    return S_OK;
}

HRESULT FilterBase::Pause() {
    if (const HRESULT hr = CheckDownstreamStarted(); FAILED(hr)) return hr;
    std::lock_guard held(stateLock_);
    return PauseLocked();
}

// The platform pauses a graph from its renderers upstream, and goes on through the rest
// of its filters when one fails: a filter downstream that is still stopped failed to
// start (a File writer that cannot open its file). A graph whose start failed may take
// itself for stopped and never stop the others, and a pin that is not stopped cannot be
// disconnected, so releasing that graph would never end: this filter stays stopped too.
// Asked before the state lock is taken, which is never held while calling another filter.
HRESULT FilterBase::CheckDownstreamStarted() const {
    if (state_ != State_Stopped) return S_OK;
    for (PinBase* pin : pins_) {
        PIN_DIRECTION direction{};
        IPin* peer = pin->Peer();
        if (peer == nullptr || FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) continue;
        PIN_INFO info{};
        if (FAILED(peer->QueryPinInfo(&info)) || info.pFilter == nullptr) continue;
        FILTER_STATE downstream = State_Stopped;
        const HRESULT hr = info.pFilter->GetState(0, &downstream);
        info.pFilter->Release();
        if (SUCCEEDED(hr) && downstream == State_Stopped) return VFW_E_NOT_PAUSED;
    }
    return S_OK;
}

// The caller holds the state lock. It is not recursive, so Run could not call Pause itself and
// both share this body. The state is recorded only once everything has succeeded.
HRESULT FilterBase::PauseLocked() {
    const FILTER_STATE from = state_;
    if (from == State_Stopped) {
        // Only a stopped filter has pins to activate; coming from running, they are active
        // already.
        for (PinBase* pin : pins_) {
            if (const HRESULT hr = pin->Activate(); FAILED(hr)) {
                // This also reaches pins that were never activated, so Deactivate has to tolerate
                // that.
                DeactivatePins();
                return hr;
            }
        }
    }
    if (const HRESULT hr = OnPause(from); FAILED(hr)) {
        if (from == State_Stopped) DeactivatePins();
        return hr;
    }
    state_ = State_Paused;
    return S_OK;
}

HRESULT FilterBase::Run(REFERENCE_TIME start) {
    if (const HRESULT hr = CheckDownstreamStarted(); FAILED(hr)) return hr;
    std::lock_guard held(stateLock_);
    if (state_ == State_Stopped) {
        if (const HRESULT hr = PauseLocked(); FAILED(hr)) return hr;
    }
    if (const HRESULT hr = OnRun(start); FAILED(hr)) return hr;
    state_ = State_Running;
    return S_OK;
}

HRESULT FilterBase::GetState(DWORD /*milliseconds*/, FILTER_STATE* state) {
    if (state == nullptr) return E_POINTER;
    *state = state_;
    return S_OK;
}

HRESULT FilterBase::SetSyncSource(IReferenceClock* clock) {
    // The old clock goes once the lock is free: its last Release may run anything.
    ComPtr<IReferenceClock> old = ComPtr<IReferenceClock>::Share(clock);
    // Must stay below the declaration of old: locals are destroyed in reverse order, so the lock
    // is released before the old clock.
    std::lock_guard held(infoLock_);
    std::swap(clock_, old);
    return S_OK;
}

HRESULT FilterBase::GetSyncSource(IReferenceClock** clock) {
    if (clock == nullptr) return E_POINTER;
    // The caller's reference is taken under the lock, so a SetSyncSource at the same moment cannot
    // release the clock first.
    std::lock_guard held(infoLock_);
    *clock = ComPtr<IReferenceClock>::Share(clock_.Get()).Detach();
    return S_OK;
}

HRESULT FilterBase::EnumPins(IEnumPins** pins) {
    std::vector<IPin*> list(pins_.begin(), pins_.end());
    return CreatePinEnumerator(this, std::move(list), pins);
}

HRESULT FilterBase::FindPin(LPCWSTR id, IPin** pin) {
    if (id == nullptr || pin == nullptr) return E_POINTER;
    *pin = nullptr;
    for (PinBase* candidate : pins_) {
        if (candidate->Id() == id) {
            candidate->AddRef();
            *pin = candidate;
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT FilterBase::QueryFilterInfo(FILTER_INFO* info) {
    if (info == nullptr) return E_POINTER;
    std::lock_guard held(infoLock_);
    // One place is kept for the terminator: achName holds 128 characters, so a name of 200 is cut
    // to 127.
    const size_t length = std::min(name_.size(), std::size(info->achName) - 1);
    std::wmemcpy(info->achName, name_.c_str(), length);
    info->achName[length] = L'\0';
    info->pGraph = ComPtr<IFilterGraph>::Share(graph_).Detach();
    return S_OK;
}

HRESULT FilterBase::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    std::lock_guard held(infoLock_);
    graph_ = graph;
    // Leaving the graph clears the name too. A null name becomes an empty one, since a wstring
    // cannot be built from a null pointer.
    name_ = graph != nullptr && name != nullptr ? name : L"";
    return S_OK;
}

HRESULT FilterBase::QueryVendorInfo(LPWSTR* vendor) {
    if (vendor == nullptr) return E_POINTER;
    *vendor = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kVendor));
    if (*vendor == nullptr) return E_OUTOFMEMORY;
    // The allocation above is sized in bytes and this copy in characters; both include the
    // terminator. The caller frees the string with CoTaskMemFree.
    std::wmemcpy(*vendor, kVendor, std::size(kVendor));
    return S_OK;
}

void FilterBase::DeactivatePins() {
    for (PinBase* pin : pins_) pin->Deactivate();
}

}  // namespace wavdest
