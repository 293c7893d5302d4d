// A stand-in for the File writer, built from the DLL's own filter and pin parts: its
// input pin "in" takes the WAV writer's byte stream and writes each sample into memory
// at the byte range its time stamps give, as the File writer writes the file. A case
// may answer each sample itself (a status of its own, a call back into the WAV writer
// on the streaming thread), and may have the WAV writer fill buffers that end where a
// page that may not be touched begins.
#pragma once

#include <dshow.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "wavdest/filter_base.h"
#include "wavdest/input_pin.h"
#include "wavdest/lock.h"

namespace wintest {

// Buffers of exactly the size the WAV writer asks for, each ending at a guard page: a
// byte written past one is an access violation.
HRESULT CreateGuardedAllocator(IMemAllocator** allocator);

class MemoryFileFilter : public wavdest::FilterBase {
public:
    // Answers a sample before it is written, given its first byte's offset in the file:
    // S_OK writes it; any other status is returned as it stands, and nothing is written.
    using SampleAnswer = std::function<HRESULT(REFERENCE_TIME start)>;

    explicit MemoryFileFilter(bool guardedBuffers = false);

    void AnswerSamples(SampleAnswer answer) { answer_ = std::move(answer); }
    std::vector<BYTE> Contents() const;
    int EndsOfStream() const { return endsOfStream_; }

    HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override;
    HRESULT OnReceive(IMediaSample* sample) override;
    HRESULT OnEndOfStream() override;

private:
    class GuardedInputPin : public wavdest::InputPin {
    public:
        using InputPin::InputPin;
        HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
    };

    wavdest::InputPin plainInput_;
    GuardedInputPin guardedInput_;
    SampleAnswer answer_;
    mutable wavdest::Lock lock_;
    std::vector<BYTE> contents_;
    int endsOfStream_ = 0;
};

}  // namespace wintest
