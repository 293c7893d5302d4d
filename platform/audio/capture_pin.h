// The capture filter's output pin "Capture", which also tells, as IAMDroppedFrames and
// ICaptureLosses, how much audio the capture lost and filled with silence. The counts
// are atomics: the capture's thread adds to them and the program's thread reads them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/audio/capture_filter.h"
#include "platform/graph/pin_base.h"

namespace platform {

class CapturePin final : public OutputPin, public IAMDroppedFrames, public ICaptureLosses {
public:
    CapturePin(FilterBase& filter, std::u16string id) : OutputPin(filter, std::move(id)) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        const HRESULT hr = AnswerInterface(iid, out,
                                           {{IID_IAMDroppedFrames, static_cast<IAMDroppedFrames*>(this)},
                                            {IID_ICaptureLosses, static_cast<ICaptureLosses*>(this)}});
        return hr == E_NOINTERFACE ? OutputPin::QueryInterface(iid, out) : hr;
    }
    ULONG AddRef() override { return OutputPin::AddRef(); }
    ULONG Release() override { return OutputPin::Release(); }

    // On the capture's thread: the losses so far, and the frames of silence that stand
    // in for them.
    void ShowLosses(std::uint64_t losses, std::uint64_t frames) {
        framesFilled_.store(frames, std::memory_order_relaxed);
        lossesFilled_.store(losses, std::memory_order_release);
    }
    // Any thread.
    std::uint64_t LossesFilled() const { return lossesFilled_.load(std::memory_order_acquire); }
    std::uint64_t FramesFilled() const { return framesFilled_.load(std::memory_order_relaxed); }
    // From the start of the stream.
    void ResetLosses() {
        lossesFilled_.store(0, std::memory_order_relaxed);
        framesFilled_.store(0, std::memory_order_relaxed);
    }

    HRESULT GetCaptureLosses(CaptureLossCounts* counts) override {
        if (counts == nullptr) return E_POINTER;
        *counts = {LossesFilled(), FramesFilled()};
        return S_OK;
    }

    HRESULT GetNumDropped(long* dropped) override {
        if (dropped == nullptr) return E_POINTER;
        *dropped = static_cast<long>(FramesFilled());
        return S_OK;
    }
    // The capture keeps no count of its own frames here, nor where each loss was.
    HRESULT GetNumNotDropped(long* notDropped) override { return notDropped == nullptr ? E_POINTER : E_NOTIMPL; }
    HRESULT GetDroppedInfo(long /*size*/, long* frameNumbers, long* copied) override {
        return frameNumbers == nullptr || copied == nullptr ? E_POINTER : E_NOTIMPL;
    }
    HRESULT GetAverageFrameSize(long* averageSize) override {
        if (averageSize == nullptr) return E_POINTER;
        if (!IsConnected()) return VFW_E_NOT_CONNECTED;
        *averageSize = MediaType().format.Format.nBlockAlign;
        return S_OK;
    }

private:
    std::atomic<std::uint64_t> lossesFilled_{0};
    std::atomic<std::uint64_t> framesFilled_{0};
};

}  // namespace platform
