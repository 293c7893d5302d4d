// An input pin that takes samples through IMemInputPin and hands everything it receives
// (the samples, end of stream, flushes, segments) to its filter's hooks.
#pragma once

#include "wavdest/pin_base.h"

namespace wavdest {

class InputPin : public PinBase, public IMemInputPin {
public:
    InputPin(FilterBase& filter, const wchar_t* id) : PinBase(filter, id, PINDIR_INPUT) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return PinBase::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return PinBase::Release(); }

    // VFW_E_INVALID_DIRECTION: connections are made from the output pin.
    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // An allocator of the platform's own, for an upstream pin that asks for one.
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    // S_OK: the filter writes on the streaming thread, which a slow disk may hold up.
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

protected:
    bool Accepts(const AM_MEDIA_TYPE& type) const override;
    // None: the upstream pin proposes the format.
    std::vector<MediaType> OfferedTypes() const override { return {}; }

private:
    ComPtr<IMemAllocator> allocator_;
};

}  // namespace wavdest
