// An output pin that proposes one media type and delivers samples to the downstream
// pin's IMemInputPin, in buffers of an allocator agreed at connection: the downstream
// pin's own, or else the platform's memory allocator.
#pragma once

#include "wavdest/pin_base.h"

namespace wavdest {

class OutputPin final : public PinBase {
public:
    // wanted: the buffers the filter would like; the allocator may give others.
    OutputPin(FilterBase& filter, const wchar_t* id, MediaType offered, const ALLOCATOR_PROPERTIES& wanted);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    // VFW_E_INVALID_DIRECTION: an output pin does not receive connections.
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    // E_UNEXPECTED: these travel downstream, into input pins.
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // Commits the allocator, and decommits it, which wakes a GetBuffer that waits.
    HRESULT Activate() override;
    void Deactivate() override;

    // For the streaming thread, while connected and active.
    HRESULT GetBuffer(IMediaSample** sample);
    HRESULT Deliver(IMediaSample* sample);
    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    // The bytes one buffer holds; 0 while unconnected.
    long BufferSize() const { return buffers_.cbBuffer; }

protected:
    bool Accepts(const AM_MEDIA_TYPE& type) const override;
    std::vector<MediaType> OfferedTypes() const override { return {offered_}; }

private:
    HRESULT DecideAllocator(IMemInputPin* input, ComPtr<IMemAllocator>* allocator, ALLOCATOR_PROPERTIES* buffers) const;
    static HRESULT UseAllocator(IMemInputPin* input, IMemAllocator* allocator, ALLOCATOR_PROPERTIES wanted,
                                ALLOCATOR_PROPERTIES* buffers);

    const MediaType offered_;
    const ALLOCATOR_PROPERTIES wanted_;
    ComPtr<IMemInputPin> input_;
    ComPtr<IMemAllocator> allocator_;
    ALLOCATOR_PROPERTIES buffers_{};
};

}  // namespace wavdest
