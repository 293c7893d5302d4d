/*
 * Answers what a graph asks of a pin and keeps the record of its connection: the peer, the agreed
 * type and the reservation. CheckPeerDirection calls the other pin and so runs without the state
 * lock; CheckConnectable, SetConnection and TakeConnection run under it.
 */
#include "wavdest/pin_base.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <utility>

#include "wavdest/filter_base.h"
#include "wavdest/media_type_enumerator.h"

namespace wavdest {

PinBase::PinBase(FilterBase& filter, const wchar_t* id, PIN_DIRECTION direction)
    : filter_(filter), id_(id), direction_(direction) {}

ULONG PinBase::AddRef() { return filter_.AddRef(); }
ULONG PinBase::Release() { return filter_.Release(); }

HRESULT PinBase::ConnectedTo(IPin** pin) {
    if (pin == nullptr) return E_POINTER;
    *pin = ComPtr<IPin>::Share(peer_.Get()).Detach();
    return *pin != nullptr ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT PinBase::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    // The cleared type has no format block, so a caller that frees it regardless finds null
    // pointers.
    if (!peer_) {
        *type = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    return type_.CopyTo(type);
}

HRESULT PinBase::QueryPinInfo(PIN_INFO* info) {
    if (info == nullptr) return E_POINTER;
    info->pFilter = &filter_;
    filter_.AddRef();
    info->dir = direction_;
    // Cut to fit the fixed array of 128 characters, one of them kept for the terminator: an id of
    // 200 gives 127.
    const size_t length = std::min(id_.size(), std::size(info->achName) - 1);
    std::wmemcpy(info->achName, id_.c_str(), length);
    info->achName[length] = L'\0';
    return S_OK;
}

HRESULT PinBase::QueryDirection(PIN_DIRECTION* direction) {
    if (direction == nullptr) return E_POINTER;
    *direction = direction_;
    return S_OK;
}

HRESULT PinBase::QueryId(LPWSTR* id) {
    if (id == nullptr) return E_POINTER;
    // The terminator counts: the id "In" takes 3 characters, 6 bytes. The caller frees them with
    // CoTaskMemFree.
    const size_t bytes = (id_.size() + 1) * sizeof(wchar_t);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*id == nullptr) return E_OUTOFMEMORY;
    std::wmemcpy(*id, id_.c_str(), id_.size() + 1);
    return S_OK;
}

HRESULT PinBase::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    // S_FALSE is a success code too, so callers must compare with S_OK.
    return Accepts(*type) ? S_OK : S_FALSE;
}

HRESULT PinBase::EnumMediaTypes(IEnumMediaTypes** types) { return CreateMediaTypeEnumerator(OfferedTypes(), types); }

HRESULT PinBase::QueryInternalConnections(IPin** /*pins*/, ULONG* /*count*/) { return E_NOTIMPL; }

HRESULT PinBase::CheckPeerDirection(IPin* peer) const {
    if (peer == nullptr) return E_POINTER;
    PIN_DIRECTION peerDirection{};
    if (FAILED(peer->QueryDirection(&peerDirection)) || peerDirection == direction_) return VFW_E_INVALID_DIRECTION;
    return S_OK;
}

HRESULT PinBase::CheckConnectable() const {
    // While a connection is being made with the lock free, peer_ is still null; only reserved_
    // then keeps a second one out.
    if (peer_ || reserved_) return VFW_E_ALREADY_CONNECTED;
    if (filter_.State() != State_Stopped) return VFW_E_NOT_STOPPED;
    return S_OK;
}

void PinBase::SetConnection(IPin* peer, MediaType type) {
    peer_ = ComPtr<IPin>::Share(peer);
    type_ = std::move(type);
    reserved_ = false;
}

ComPtr<IPin> PinBase::TakeConnection() {
    type_ = MediaType();
    return std::move(peer_);
}

}  // namespace wavdest
