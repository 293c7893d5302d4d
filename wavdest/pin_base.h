// What the input and the output pins of a filter built on FilterBase share.
//
// A pin has no reference count of its own: AddRef and Release go to its filter, so a
// pin that FindPin or EnumPins handed out keeps its filter, and with it the pin, alive.
// A pin holds a reference to the pin it is connected to; the graph disconnects both
// ends, which breaks that cycle.
//
// Connections change only while the filter is stopped, under its state lock, so the
// streaming thread reads them without one. The other pin is never called under that
// lock: a connection is checked and reserved under it, made with the lock free, and
// recorded under it again.
#pragma once

#include <dshow.h>

#include <string>
#include <vector>

#include "wavdest/com_base.h"
#include "wavdest/media_type.h"

namespace wavdest {

class FilterBase;

class PinBase : public IPin {
public:
    PinBase(FilterBase& filter, const wchar_t* id, PIN_DIRECTION direction);
    virtual ~PinBase() = default;
    PinBase(const PinBase&) = delete;
    PinBase& operator=(const PinBase&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) override;

    FilterBase& Filter() const { return filter_; }
    const std::wstring& Id() const { return id_; }
    bool IsConnected() const { return static_cast<bool>(peer_); }
    // The pin at the other end, without a reference; null while unconnected.
    IPin* Peer() const { return peer_.Get(); }
    // The agreed type; empty while unconnected.
    const MediaType& ConnectionType() const { return type_; }

    // Called by the filter as it leaves and enters the stopped state.
    virtual HRESULT Activate() { return S_OK; }
    virtual void Deactivate() {}

protected:
    // Whether the pin takes this complete type.
    virtual bool Accepts(const AM_MEDIA_TYPE& type) const = 0;
    // The types the pin proposes, in order of preference.
    virtual std::vector<MediaType> OfferedTypes() const = 0;

    // Whether the peer has the other direction; asks it, so never under the lock.
    HRESULT CheckPeerDirection(IPin* peer) const;
    // Under the filter's state lock: whether a new connection may be made now, the pin
    // unconnected and no other connection of it under way, the filter stopped.
    HRESULT CheckConnectable() const;
    // Under the state lock: holds the pin for a connection made while the lock is free,
    // until SetConnection or EndReservation.
    void Reserve() { reserved_ = true; }
    void EndReservation() { reserved_ = false; }
    void SetConnection(IPin* peer, MediaType type);
    // Under the state lock; the pin it was connected to, for the caller to release once
    // the lock is free.
    ComPtr<IPin> TakeConnection();

private:
    FilterBase& filter_;
    const std::wstring id_;
    const PIN_DIRECTION direction_;
    ComPtr<IPin> peer_;
    MediaType type_;
    bool reserved_ = false;
};

}  // namespace wavdest
