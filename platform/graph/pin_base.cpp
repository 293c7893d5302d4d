/*
 * Links an output pin to an input pin and carries samples, end of stream and live feed requests
 * across that link as direct calls. The output's Connect drives the link: both ends run the shared
 * checks, the input records the connection first, and the output follows. Which types and peers
 * are acceptable is asked of the owning filter. Each end keeps its own peer and type, so a link is
 * fully gone only after Disconnect on both pins.
 */
#include "platform/graph/pin_base.h"

#include <algorithm>

#include "platform/graph/filter_base.h"

namespace platform {

namespace {

// The pin as one of ours, or null; without a reference, as the caller holds one.
template <class Ours>
Ours* AsOurs(IPin* pin, REFIID iid) {
    // The cast to Ours is unchecked, so iid must be one that only an Ours answers. QueryInterface
    // added a reference, which is dropped again before returning.
    void* out = nullptr;
    if (pin == nullptr || FAILED(pin->QueryInterface(iid, &out))) return nullptr;
    auto* ours = static_cast<Ours*>(static_cast<IPin*>(out));
    ours->Release();
    return ours;
}

FilterBase* OwnerOf(IPin* pin) {
    auto* ours = AsOurs<PinBase>(pin, IID_PlatformPin);
    return ours != nullptr ? &ours->Filter() : nullptr;
}

}  // namespace

PinBase::PinBase(FilterBase& filter, std::u16string id, PIN_DIRECTION direction)
    : filter_(filter), id_(std::move(id)), direction_(direction) {}

PinBase::~PinBase() = default;

HRESULT PinBase::QueryInterface(REFIID iid, void** out) {
    // An output pin has to refuse this id even though the table below lists it: AsOurs casts
    // whatever answers it to InputPin.
    if (iid == IID_PlatformInputPin && direction_ != PINDIR_INPUT) {
        if (out != nullptr) *out = nullptr;
        return out == nullptr ? E_POINTER : E_NOINTERFACE;
    }
    return AnswerInterface(
        iid, out, {{IID_IUnknown, this}, {IID_IPin, this}, {IID_PlatformPin, this}, {IID_PlatformInputPin, this}});
}

ULONG PinBase::AddRef() { return filter_.AddRef(); }
ULONG PinBase::Release() { return filter_.Release(); }

HRESULT PinBase::Disconnect() {
    // Tested before the state, so an unconnected pin answers S_FALSE even while its filter runs.
    if (!peer_) return S_FALSE;
    if (filter_.State() != State_Stopped) return VFW_E_NOT_STOPPED;
    peer_.Reset();
    mediaType_ = {};
    // Called last, so the filter already sees this pin as unconnected and without a type.
    filter_.OnDisconnected(*this);
    return S_OK;
}

HRESULT PinBase::ConnectedTo(IPin** pin) {
    if (pin == nullptr) return E_POINTER;
    *pin = nullptr;
    if (!peer_) return VFW_E_NOT_CONNECTED;
    *pin = ComPtr<IPin>(peer_).Detach();
    return S_OK;
}

HRESULT PinBase::ConnectionMediaType(AM_MEDIA_TYPE* mediaType) {
    if (mediaType == nullptr) return E_POINTER;
    *mediaType = {};
    if (!peer_) return VFW_E_NOT_CONNECTED;
    *mediaType = mediaType_;
    return S_OK;
}

HRESULT PinBase::QueryDirection(PIN_DIRECTION* direction) {
    if (direction == nullptr) return E_POINTER;
    *direction = direction_;
    return S_OK;
}

HRESULT PinBase::QueryId(LPWSTR* id) {
    if (id == nullptr) return E_POINTER;
    // The caller frees the copy with CoTaskMemFree, as the platform's contract says.
    *id = static_cast<LPWSTR>(CoTaskMemAlloc((id_.size() + 1) * sizeof(WCHAR)));
    if (*id == nullptr) return E_OUTOFMEMORY;
    std::copy(id_.begin(), id_.end(), *id);
    (*id)[id_.size()] = 0;
    return S_OK;
}

HRESULT PinBase::QueryAccept(const AM_MEDIA_TYPE* mediaType) {
    if (mediaType == nullptr) return E_POINTER;
    // Any answer but S_OK, failure codes included, becomes S_FALSE.
    return filter_.CheckMediaType(*this, *mediaType) == S_OK ? S_OK : S_FALSE;
}

void PinBase::SetConnection(IPin* peer, const AM_MEDIA_TYPE& type) {
    peer_ = ComPtr<IPin>::Share(peer);
    mediaType_ = type;
}

HRESULT PinBase::CheckCanConnect(IPin* peer) const {
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    IPin* peerConnection = nullptr;
    // Only the fact of a connection matters here, so the reference that ConnectedTo handed out
    // goes straight back.
    if (SUCCEEDED(peer->ConnectedTo(&peerConnection))) {
        peerConnection->Release();
        return VFW_E_ALREADY_CONNECTED;
    }
    // Null for a pin that is not ours; the graph and state checks then cover this pin's filter
    // alone.
    FilterBase* other = OwnerOf(peer);
    IFilterGraph* graph = filter_.Graph();
    if (graph == nullptr || (other != nullptr && other->Graph() != graph)) return VFW_E_NOT_IN_GRAPH;
    if (filter_.State() != State_Stopped || (other != nullptr && other->State() != State_Stopped)) {
        return VFW_E_NOT_STOPPED;
    }
    return filter_.CheckConnect(*this, peer);
}

// ---- Input ---------------------------------------------------------------------------

HRESULT InputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* /*mediaType*/) {
    if (receivePin == nullptr) return E_POINTER;
    return VFW_E_INVALID_DIRECTION;
}

HRESULT InputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) {
    if (connector == nullptr || mediaType == nullptr) return E_POINTER;
    // Starts as the wrong direction, so a connector that reports success without writing a value
    // is still refused.
    PIN_DIRECTION direction = PINDIR_INPUT;
    if (FAILED(connector->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) {
        return VFW_E_INVALID_DIRECTION;
    }
    if (const HRESULT hr = CheckCanConnect(connector); FAILED(hr)) return hr;
    if (Filter().CheckMediaType(*this, *mediaType) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    SetConnection(connector, *mediaType);
    Filter().OnConnected(*this);
    return S_OK;
}

HRESULT InputPin::Receive(const MediaSample& sample) { return Filter().OnReceive(*this, sample); }

HRESULT InputPin::EndOfStream() { return Filter().OnEndOfStream(*this); }

REFERENCE_TIME InputPin::Deadline() const { return Filter().Deadline(*this); }

bool InputPin::ReceivesWithoutWaiting() const { return Filter().ReceivesWithoutWaiting(*this); }

std::shared_ptr<LiveFeed> InputPin::TakeLiveFeed(const AM_MEDIA_TYPE& type) {
    return Filter().TakeLiveFeed(*this, type);
}

// ---- Output --------------------------------------------------------------------------

HRESULT OutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) {
    if (receivePin == nullptr) return E_POINTER;
    PIN_DIRECTION direction = PINDIR_OUTPUT;
    if (FAILED(receivePin->QueryDirection(&direction)) || direction != PINDIR_INPUT) {
        return VFW_E_INVALID_DIRECTION;
    }
    if (const HRESULT hr = CheckCanConnect(receivePin); FAILED(hr)) return hr;
    // Samples travel by a direct call, so the other end must be one of our input pins.
    auto* input = AsOurs<InputPin>(receivePin, IID_PlatformInputPin);
    // A foreign input pin can pass the checks above and is turned away here, before it is told of
    // any connection.
    if (input == nullptr) return VFW_E_CANNOT_CONNECT;

    std::vector<AM_MEDIA_TYPE> candidates;
    // A type given by the caller is the only candidate: if the input refuses it, the offered types
    // are not tried.
    if (mediaType != nullptr) {
        if (Filter().CheckMediaType(*this, *mediaType) != S_OK) return VFW_E_NO_ACCEPTABLE_TYPES;
        candidates.push_back(*mediaType);
    } else {
        candidates = Filter().OfferedTypes(*this);
    }
    for (const AM_MEDIA_TYPE& candidate : candidates) {
        // The input goes first because its own CheckCanConnect asks this pin's ConnectedTo: with
        // the peer already set here, it would answer VFW_E_ALREADY_CONNECTED. A refusal leaves
        // this end untouched, ready for the next candidate.
        if (input->ReceiveConnection(this, &candidate) != S_OK) continue;
        SetConnection(input, candidate);
        // A plain pointer for the direct calls; the reference in peer_ keeps the input alive
        // behind it.
        input_ = input;
        Filter().OnConnected(*this);
        return S_OK;
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT OutputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* /*mediaType*/) {
    if (connector == nullptr) return E_POINTER;
    return VFW_E_INVALID_DIRECTION;
}

HRESULT OutputPin::Disconnect() {
    const HRESULT hr = PinBase::Disconnect();
    // Any other answer means the base changed nothing: S_FALSE had no link to drop, and
    // VFW_E_NOT_STOPPED leaves the link in use.
    if (hr == S_OK) input_ = nullptr;
    return hr;
}

HRESULT OutputPin::Deliver(const MediaSample& sample) {
    if (input_ == nullptr) return VFW_E_NOT_CONNECTED;
    return input_->Receive(sample);
}

std::shared_ptr<LiveFeed> OutputPin::TakeLiveFeed(const AM_MEDIA_TYPE& type) const {
    return input_ != nullptr ? input_->TakeLiveFeed(type) : nullptr;
}

HRESULT OutputPin::DeliverEndOfStream() {
    if (input_ == nullptr) return VFW_E_NOT_CONNECTED;
    return input_->EndOfStream();
}

}  // namespace platform
