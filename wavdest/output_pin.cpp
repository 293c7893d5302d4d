/*
 * Connects a filter's output to a downstream input pin with one fixed media type, agrees on an
 * allocator, then passes samples and stream events on. Connect reserves the pin under the state
 * lock, negotiates with the lock free, and takes the lock again to record the result or undo it.
 * Activate commits the agreed allocator when the filter leaves the stopped state, and Deactivate
 * decommits it on stop. Disconnect works only while the filter is stopped.
 */
#include "wavdest/output_pin.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "wavdest/filter_base.h"

namespace wavdest {

OutputPin::OutputPin(FilterBase& filter, const wchar_t* id, MediaType offered, const ALLOCATOR_PROPERTIES& wanted)
    : PinBase(filter, id, PINDIR_OUTPUT), offered_(std::move(offered)), wanted_(wanted) {}

HRESULT OutputPin::QueryInterface(REFIID iid, void** out) {
    return AnswerInterface(iid, out, {{IID_IUnknown, static_cast<IPin*>(this)}, {IID_IPin, static_cast<IPin*>(this)}});
}

HRESULT OutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (const HRESULT hr = CheckPeerDirection(receivePin); FAILED(hr)) return hr;
    // The caller's type only filters: the peer is given the complete offered type, never the
    // partial one.
    if (type != nullptr && !offered_.Admits(*type)) return VFW_E_TYPE_NOT_ACCEPTED;
    {
        std::lock_guard held(Filter().StateLock());
        if (const HRESULT hr = CheckConnectable(); FAILED(hr)) return hr;
        // Reserved under the same lock as the check, so no other Connect can slip in between the
        // two.
        Reserve();
    }

    // The receiving pin may call back into this filter as it takes the connection (for
    // its name or its clock): nothing of ours is locked meanwhile.
    bool received = false;
    // Declared outside both locked blocks, so a failed connection drops these references with the
    // state lock free.
    ComPtr<IMemInputPin> input;
    ComPtr<IMemAllocator> allocator;
    ALLOCATOR_PROPERTIES buffers{};
    HRESULT hr = receivePin->ReceiveConnection(this, &offered_.Get());
    if (SUCCEEDED(hr)) {
        received = true;
        hr = receivePin->QueryInterface(IID_IMemInputPin, input.ReceiveVoid());
        // A peer without IMemInputPin shares no way to move samples; other failures pass through
        // unchanged.
        if (hr == E_NOINTERFACE) hr = VFW_E_NO_TRANSPORT;
    }
    if (SUCCEEDED(hr)) hr = DecideAllocator(input.Get(), &allocator, &buffers);
    if (SUCCEEDED(hr)) hr = Filter().OnOutputConnecting(receivePin);

    {
        std::lock_guard held(Filter().StateLock());
        // A state change that came meanwhile finds the pin unconnected, and it stays so.
        if (SUCCEEDED(hr) && Filter().State() != State_Stopped) hr = VFW_E_NOT_STOPPED;
        if (SUCCEEDED(hr)) {
            SetConnection(receivePin, offered_);
            input_ = std::move(input);
            allocator_ = std::move(allocator);
            buffers_ = buffers;
        } else {
            EndReservation();
            // This also runs when the failure came before OnOutputConnecting, for example when the
            // peer refused the type, so the hook must bear a call with nothing to undo.
            Filter().OnOutputDisconnected();
        }
    }
    // The receiving end took the connection already: it must not stay half made.
    if (FAILED(hr) && received) receivePin->Disconnect();
    return hr;
}

// Takes the larger of both sides' wishes, field by field: 4 buffers of 8192 bytes here and 1 of
// 16384 there give 4 of 16384. If the peer states no requirements, this pin's own wishes stand.
HRESULT OutputPin::DecideAllocator(IMemInputPin* input, ComPtr<IMemAllocator>* allocator,
                                   ALLOCATOR_PROPERTIES* buffers) const {
    ALLOCATOR_PROPERTIES wanted = wanted_;
    ALLOCATOR_PROPERTIES required{};
    if (SUCCEEDED(input->GetAllocatorRequirements(&required))) {
        wanted.cBuffers = std::max(wanted.cBuffers, required.cBuffers);
        wanted.cbBuffer = std::max(wanted.cbBuffer, required.cbBuffer);
        wanted.cbAlign = std::max(wanted.cbAlign, required.cbAlign);
        wanted.cbPrefix = std::max(wanted.cbPrefix, required.cbPrefix);
    }
    // The downstream pin's allocator first, as the platform's pins do; the platform's
    // memory allocator when it has none or refuses these buffers.
    ComPtr<IMemAllocator> theirs;
    if (SUCCEEDED(input->GetAllocator(theirs.Receive())) &&
        SUCCEEDED(UseAllocator(input, theirs.Get(), wanted, buffers))) {
        *allocator = std::move(theirs);
        return S_OK;
    }
    ComPtr<IMemAllocator> ours;
    HRESULT hr =
        CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, ours.ReceiveVoid());
    if (SUCCEEDED(hr)) hr = UseAllocator(input, ours.Get(), wanted, buffers);
    if (SUCCEEDED(hr)) *allocator = std::move(ours);
    return hr;
}

// Sizes the allocator before the peer is told of it. The allocator may grant other values than
// asked, so the actual ones are reported, and buffers is written only on success, which lets
// DecideAllocator try a second allocator after a failure.
HRESULT OutputPin::UseAllocator(IMemInputPin* input, IMemAllocator* allocator, ALLOCATOR_PROPERTIES wanted,
                                ALLOCATOR_PROPERTIES* buffers) {
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (SUCCEEDED(hr) && actual.cbBuffer <= 0) hr = VFW_E_SIZENOTSET;
    if (SUCCEEDED(hr)) hr = input->NotifyAllocator(allocator, FALSE);
    if (SUCCEEDED(hr)) *buffers = actual;
    return hr;
}

HRESULT OutputPin::ReceiveConnection(IPin* /*connector*/, const AM_MEDIA_TYPE* /*type*/) {
    return VFW_E_INVALID_DIRECTION;
}

HRESULT OutputPin::Disconnect() {
    ComPtr<IPin> peer;  // released once the lock is free
    ComPtr<IMemInputPin> input;
    ComPtr<IMemAllocator> allocator;
    // Declared after the three pointers and so destroyed before them: the lock is free by the time
    // their references are released.
    std::lock_guard held(Filter().StateLock());
    if (Filter().State() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!IsConnected()) return S_FALSE;
    peer = TakeConnection();
    Filter().OnOutputDisconnected();
    input = std::move(input_);
    allocator = std::move(allocator_);
    buffers_ = ALLOCATOR_PROPERTIES{};
    return S_OK;
}

// Stream events travel downstream, so one arriving at an output pin is a caller's mistake.
HRESULT OutputPin::EndOfStream() { return E_UNEXPECTED; }
HRESULT OutputPin::BeginFlush() { return E_UNEXPECTED; }
HRESULT OutputPin::EndFlush() { return E_UNEXPECTED; }
HRESULT OutputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return E_UNEXPECTED; }

// An unconnected pin succeeds, so it does not keep its filter from pausing.
HRESULT OutputPin::Activate() { return allocator_ ? allocator_->Commit() : S_OK; }

// Decommitting makes a GetBuffer call that waits for a free buffer return with an error, so
// FilterBase::Stop does it before OnStop.
void OutputPin::Deactivate() {
    if (allocator_) allocator_->Decommit();
}

// With no flags set, this waits while all buffers are in use.
HRESULT OutputPin::GetBuffer(IMediaSample** sample) {
    if (!allocator_) return VFW_E_NOT_CONNECTED;
    return allocator_->GetBuffer(sample, nullptr, nullptr, 0);
}

HRESULT OutputPin::Deliver(IMediaSample* sample) { return input_ ? input_->Receive(sample) : VFW_E_NOT_CONNECTED; }

// Samples go through IMemInputPin, but stream events go to the peer's IPin.
HRESULT OutputPin::DeliverEndOfStream() { return IsConnected() ? Peer()->EndOfStream() : VFW_E_NOT_CONNECTED; }
HRESULT OutputPin::DeliverBeginFlush() { return IsConnected() ? Peer()->BeginFlush() : VFW_E_NOT_CONNECTED; }
HRESULT OutputPin::DeliverEndFlush() { return IsConnected() ? Peer()->EndFlush() : VFW_E_NOT_CONNECTED; }
HRESULT OutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return IsConnected() ? Peer()->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

bool OutputPin::Accepts(const AM_MEDIA_TYPE& type) const { return offered_.Admits(type); }

}  // namespace wavdest
