#include "wavdest/output_pin.h"

#include <algorithm>
#include <mutex>

#include "wavdest/filter_base.h"

namespace wavdest {

OutputPin::OutputPin(FilterBase& filter, const wchar_t* id, MediaType offered, const ALLOCATOR_PROPERTIES& wanted)
    : PinBase(filter, id, PINDIR_OUTPUT), offered_(std::move(offered)), wanted_(wanted) {}

HRESULT OutputPin::QueryInterface(REFIID iid, void** out) {
    return AnswerInterface(iid, out, {{IID_IUnknown, static_cast<IPin*>(this)}, {IID_IPin, static_cast<IPin*>(this)}});
}

HRESULT OutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    std::lock_guard held(Filter().StateLock());
    if (const HRESULT hr = CheckCanConnect(receivePin); FAILED(hr)) return hr;
    if (type != nullptr && !offered_.Admits(*type)) return VFW_E_TYPE_NOT_ACCEPTED;

    if (const HRESULT hr = receivePin->ReceiveConnection(this, &offered_.Get()); FAILED(hr)) return hr;
    ComPtr<IMemInputPin> input;
    HRESULT hr = receivePin->QueryInterface(IID_IMemInputPin, input.ReceiveVoid());
    if (SUCCEEDED(hr)) hr = DecideAllocator(input.Get());
    if (FAILED(hr)) {
        // The receiving end took the connection already: it must not stay half made.
        receivePin->Disconnect();
        return hr == E_NOINTERFACE ? VFW_E_NO_TRANSPORT : hr;
    }
    SetConnection(receivePin, offered_.Get());
    input_ = std::move(input);
    return S_OK;
}

HRESULT OutputPin::DecideAllocator(IMemInputPin* input) {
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
    if (SUCCEEDED(input->GetAllocator(theirs.Receive())) && SUCCEEDED(UseAllocator(input, theirs.Get(), wanted))) {
        return S_OK;
    }
    ComPtr<IMemAllocator> ours;
    const HRESULT hr =
        CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, ours.ReceiveVoid());
    if (FAILED(hr)) return hr;
    return UseAllocator(input, ours.Get(), wanted);
}

HRESULT OutputPin::UseAllocator(IMemInputPin* input, IMemAllocator* allocator, ALLOCATOR_PROPERTIES wanted) {
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (SUCCEEDED(hr) && actual.cbBuffer <= 0) hr = VFW_E_SIZENOTSET;
    if (SUCCEEDED(hr)) hr = input->NotifyAllocator(allocator, FALSE);
    if (FAILED(hr)) return hr;
    allocator_ = ComPtr<IMemAllocator>::Share(allocator);
    buffers_ = actual;
    return S_OK;
}

HRESULT OutputPin::ReceiveConnection(IPin* /*connector*/, const AM_MEDIA_TYPE* /*type*/) {
    return VFW_E_INVALID_DIRECTION;
}

HRESULT OutputPin::Disconnect() {
    std::lock_guard held(Filter().StateLock());
    if (Filter().State() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!IsConnected()) return S_FALSE;
    ClearConnection();
    input_.Reset();
    allocator_.Reset();
    buffers_ = ALLOCATOR_PROPERTIES{};
    return S_OK;
}

HRESULT OutputPin::EndOfStream() { return E_UNEXPECTED; }
HRESULT OutputPin::BeginFlush() { return E_UNEXPECTED; }
HRESULT OutputPin::EndFlush() { return E_UNEXPECTED; }
HRESULT OutputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return E_UNEXPECTED; }

HRESULT OutputPin::Activate() { return allocator_ ? allocator_->Commit() : S_OK; }

void OutputPin::Deactivate() {
    if (allocator_) allocator_->Decommit();
}

HRESULT OutputPin::GetBuffer(IMediaSample** sample) {
    if (!allocator_) return VFW_E_NOT_CONNECTED;
    return allocator_->GetBuffer(sample, nullptr, nullptr, 0);
}

HRESULT OutputPin::Deliver(IMediaSample* sample) { return input_ ? input_->Receive(sample) : VFW_E_NOT_CONNECTED; }

HRESULT OutputPin::DeliverEndOfStream() { return IsConnected() ? Peer()->EndOfStream() : VFW_E_NOT_CONNECTED; }
HRESULT OutputPin::DeliverBeginFlush() { return IsConnected() ? Peer()->BeginFlush() : VFW_E_NOT_CONNECTED; }
HRESULT OutputPin::DeliverEndFlush() { return IsConnected() ? Peer()->EndFlush() : VFW_E_NOT_CONNECTED; }
HRESULT OutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return IsConnected() ? Peer()->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

bool OutputPin::Accepts(const AM_MEDIA_TYPE& type) const { return offered_.Admits(type); }

}  // namespace wavdest
