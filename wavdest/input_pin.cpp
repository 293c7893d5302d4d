/*
 * Implements the receiving end of a connection. ReceiveConnection checks and records the
 * connection under the filter's state lock, after which the upstream pin settles an allocator
 * through GetAllocator and NotifyAllocator. Samples and stream events then go straight to the
 * filter's hooks without that lock, and the hooks' results go back upstream.
 */
#include "wavdest/input_pin.h"

#include <mutex>
#include <utility>

#include "wavdest/filter_base.h"

namespace wavdest {

HRESULT InputPin::QueryInterface(REFIID iid, void** out) {
    return AnswerInterface(iid, out,
                           {{IID_IUnknown, static_cast<IPin*>(this)},
                            {IID_IPin, static_cast<IPin*>(this)},
                            {IID_IMemInputPin, static_cast<IMemInputPin*>(this)}});
}

HRESULT InputPin::Connect(IPin* /*receivePin*/, const AM_MEDIA_TYPE* /*type*/) { return VFW_E_INVALID_DIRECTION; }

HRESULT InputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    // Done before the lock is taken, as the state lock is not to be held while the other pin is
    // called.
    if (const HRESULT hr = CheckPeerDirection(connector); FAILED(hr)) return hr;
    // One hold covers the checks and the recording, so the filter cannot leave the stopped state
    // between them.
    std::lock_guard held(Filter().StateLock());
    if (const HRESULT hr = CheckConnectable(); FAILED(hr)) return hr;
    if (!Accepts(*type)) return VFW_E_TYPE_NOT_ACCEPTED;
    SetConnection(connector, Filter().InputTypeToKeep(*type));
    return S_OK;
}

HRESULT InputPin::Disconnect() {
    ComPtr<IPin> peer;  // released once the lock is free
    ComPtr<IMemAllocator> allocator;
    std::lock_guard held(Filter().StateLock());
    // A paused or running filter keeps its connection. On a stopped one, disconnecting an
    // unconnected pin gives S_FALSE, which is not a failure.
    if (Filter().State() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!IsConnected()) return S_FALSE;
    peer = TakeConnection();
    // The allocator goes with the connection, so the next peer does not inherit it.
    allocator = std::move(allocator_);
    return S_OK;
}

HRESULT InputPin::EndOfStream() { return Filter().OnEndOfStream(); }
HRESULT InputPin::BeginFlush() { return Filter().OnBeginFlush(); }
HRESULT InputPin::EndFlush() { return Filter().OnEndFlush(); }
HRESULT InputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return Filter().OnNewSegment(start, stop, rate);
}

HRESULT InputPin::GetAllocator(IMemAllocator** allocator) {
    if (allocator == nullptr) return E_POINTER;
    *allocator = nullptr;
    // Created on first request and then kept, so repeated calls hand out the same allocator until
    // NotifyAllocator replaces it.
    if (!allocator_) {
        const HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                            allocator_.ReceiveVoid());
        if (FAILED(hr)) return hr;
    }
    *allocator = ComPtr<IMemAllocator>::Share(allocator_.Get()).Detach();
    return S_OK;
}

HRESULT InputPin::NotifyAllocator(IMemAllocator* allocator, BOOL /*readOnly*/) {
    if (allocator == nullptr) return E_POINTER;
    // The upstream pin has the last word: this may be the allocator handed out above or another
    // one, and it replaces whatever was held.
    allocator_ = ComPtr<IMemAllocator>::Share(allocator);
    return S_OK;
}

// OutputPin::DecideAllocator takes this failure as no demands and goes on with its own figures.
HRESULT InputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*properties*/) { return E_NOTIMPL; }

HRESULT InputPin::Receive(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    return Filter().OnReceive(sample);
}

HRESULT InputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
    if (samples == nullptr || processed == nullptr) return E_POINTER;
    *processed = 0;
    // Delivery stops at the first result other than S_OK, and S_FALSE counts as such. If the third
    // of five samples gives S_FALSE, *processed is 2 and S_FALSE is returned. A count of zero
    // gives S_OK.
    HRESULT hr = S_OK;
    while (*processed < count && (hr = Receive(samples[*processed])) == S_OK) ++*processed;
    return hr;
}

HRESULT InputPin::ReceiveCanBlock() { return S_OK; }

// Any success code from the filter accepts the type, S_FALSE included.
bool InputPin::Accepts(const AM_MEDIA_TYPE& type) const { return SUCCEEDED(Filter().CheckInputType(type)); }

}  // namespace wavdest
