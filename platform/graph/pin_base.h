// The pins of a filter built on FilterBase (filter_base.h).
//
// A pin has no reference count of its own: AddRef and Release go to its filter, so a
// pin that FindPin or EnumPins handed out keeps its filter, and with it the pin, alive.
// A pin holds a reference to the pin it is connected to; RemoveFilter and the graph's
// last Release disconnect both ends, which breaks that cycle.
//
// What a pin accepts, offers and does with a sample is its filter's business: the pin
// asks the filter through FilterBase's hooks, so a filter does not need pin classes of
// its own. Connections change only while the filter is stopped, so the streaming
// threads read them without a lock.
#pragma once

#include <memory>
#include <string>

#include "platform/com/com_object.h"
#include "platform/graph/live_feed.h"
#include "platform/graph/media_sample.h"

namespace platform {

class FilterBase;
class InputPin;

// Every pin of ours answers these with its IPin, so that one pin knows another as ours
// by asking it, as COM objects do, never through RTTI. They go to no caller beyond the
// platform's own pins.
inline constexpr IID IID_PlatformPin = {0x6A0C1E2B, 0x5F3D, 0x4C1A, {0x9E, 0x44, 0x1B, 0x7D, 0x20, 0x8C, 0x53, 0xA1}};
inline constexpr IID IID_PlatformInputPin = {
    0x6A0C1E2C, 0x5F3D, 0x4C1A, {0x9E, 0x44, 0x1B, 0x7D, 0x20, 0x8C, 0x53, 0xA1}};

class PinBase : public IPin {
public:
    PinBase(FilterBase& filter, std::u16string id, PIN_DIRECTION direction);
    virtual ~PinBase();
    PinBase(const PinBase&) = delete;
    PinBase& operator=(const PinBase&) = delete;

    // IUnknown, IPin and the platform's own pin interfaces; a pin with more answers its
    // own and leaves the rest to this.
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // Drops this end of the connection only, as the platform's pins do.
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mediaType) override;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override;
    // A copy of the id in task memory, which the caller frees with CoTaskMemFree.
    HRESULT QueryId(LPWSTR* id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mediaType) override;

    FilterBase& Filter() const { return filter_; }
    const std::u16string& Id() const { return id_; }
    PIN_DIRECTION Direction() const { return direction_; }
    bool IsConnected() const { return static_cast<bool>(peer_); }
    // The pin at the other end, without a reference; null while unconnected.
    IPin* Peer() const { return peer_.Get(); }
    // The agreed format; meaningful while connected.
    const AM_MEDIA_TYPE& MediaType() const { return mediaType_; }

protected:
    void SetConnection(IPin* peer, const AM_MEDIA_TYPE& type);
    // Checks shared by both ends of a new connection.
    HRESULT CheckCanConnect(IPin* peer) const;

private:
    FilterBase& filter_;
    const std::u16string id_;
    const PIN_DIRECTION direction_;
    ComPtr<IPin> peer_;
    AM_MEDIA_TYPE mediaType_{};
};

class InputPin : public PinBase {
public:
    InputPin(FilterBase& filter, std::u16string id) : PinBase(filter, std::move(id), PINDIR_INPUT) {}

    // VFW_E_INVALID_DIRECTION: connections are made from the output pin.
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) override;

    // Called by the connected output pin on the deliverer's thread; the filter's
    // OnReceive and OnEndOfStream answer.
    HRESULT Receive(const MediaSample& sample);
    HRESULT EndOfStream();
    // How late a sample may reach this pin, and whether its Receive never waits, as its
    // filter answers (FilterBase::Deadline, FilterBase::ReceivesWithoutWaiting).
    REFERENCE_TIME Deadline() const;
    bool ReceivesWithoutWaiting() const;
    // A live feed for a source that delivers `type`, as the filter answers
    // (FilterBase::TakeLiveFeed); null when it has none.
    std::shared_ptr<LiveFeed> TakeLiveFeed(const AM_MEDIA_TYPE& type);
};

class OutputPin : public PinBase {
public:
    OutputPin(FilterBase& filter, std::u16string id) : PinBase(filter, std::move(id), PINDIR_OUTPUT) {}

    // With no media type the filter's OfferedTypes are tried in order until the input
    // pin accepts one.
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) override;
    // VFW_E_INVALID_DIRECTION: an output pin does not receive connections.
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) override;
    HRESULT Disconnect() override;

    // Hands the sample to the connected input pin's filter on the calling thread and
    // returns what it answered; VFW_E_NOT_CONNECTED while unconnected.
    HRESULT Deliver(const MediaSample& sample);
    HRESULT DeliverEndOfStream();
    InputPin* ConnectedInput() const { return input_; }
    // A live feed into the connected input (live_feed.h) for the samples of `type`; null
    // when it takes none, or while unconnected.
    std::shared_ptr<LiveFeed> TakeLiveFeed(const AM_MEDIA_TYPE& type) const;

private:
    InputPin* input_ = nullptr;
};

}  // namespace platform
