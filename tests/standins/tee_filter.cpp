#include "tests/standins/tee_filter.h"

#include <algorithm>
#include <cstring>

#include "tests/standins/capture_filter.h"
#include "wavdest/audio_format.h"
#include "wavdest/filter_base.h"
#include "wavdest/input_pin.h"
#include "wavdest/output_pin.h"

namespace standins {

// {3C9A1F62-8D47-4E05-A6B8-0D2E7F41C953}
const CLSID CLSID_StandInTee = {0x3c9a1f62, 0x8d47, 0x4e05, {0xa6, 0xb8, 0x0d, 0x2e, 0x7f, 0x41, 0xc9, 0x53}};

namespace {

// Each output hands its branch a copy in a buffer of its own, so that nothing one
// branch does to a sample reaches the other: up to 40 ms, which holds any capture
// buffer of the stand-in microphone.
constexpr ALLOCATOR_PROPERTIES kBranchBuffers = {16, 48 * 4 * 40, 1, 0};

class TeeFilter : public wavdest::FilterBase {
public:
    TeeFilter()
        : FilterBase(CLSID_StandInTee),
          input_(*this, L"Input"),
          output1_(*this, L"Output1", wavdest::AudioMediaType(MicFormat(), WAVE_FORMAT_PCM), kBranchBuffers),
          output2_(*this, L"Output2", wavdest::AudioMediaType(MicFormat(), WAVE_FORMAT_PCM), kBranchBuffers) {
        AddPin(input_);
        AddPin(output1_);
        AddPin(output2_);
    }

    HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override {
        wavfile::WavFormat format;
        return wavdest::WavFormatOf(type, &format) && wavdest::SameSamples(format, MicFormat())
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }

    // Every connected output gets the samples; a failing speaker branch leaves the
    // recording branch going, as the platform's tee does.
    HRESULT OnReceive(IMediaSample* sample) override {
        if (State() == State_Stopped) return VFW_E_WRONG_STATE;
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || data == nullptr) return E_POINTER;
        const long length = std::clamp(sample->GetActualDataLength(), 0L, sample->GetSize());
        HRESULT recording = S_OK;
        for (wavdest::OutputPin* output : {&output1_, &output2_}) {
            if (!output->IsConnected()) continue;
            const HRESULT hr = DeliverCopy(*output, data, length);
            if (output == &output1_ && FAILED(hr)) recording = hr;
        }
        return recording;
    }

    HRESULT OnEndOfStream() override {
        for (wavdest::OutputPin* output : {&output1_, &output2_}) {
            if (output->IsConnected()) output->DeliverEndOfStream();
        }
        return S_OK;
    }

private:
    static HRESULT DeliverCopy(wavdest::OutputPin& output, const BYTE* data, long length) {
        wavdest::ComPtr<IMediaSample> copy;
        if (const HRESULT hr = output.GetBuffer(copy.Receive()); FAILED(hr)) return hr;
        BYTE* buffer = nullptr;
        if (const HRESULT hr = copy->GetPointer(&buffer); FAILED(hr)) return hr;
        const long bytes = std::min(length, copy->GetSize());
        std::memcpy(buffer, data, static_cast<size_t>(bytes));
        copy->SetActualDataLength(bytes);
        copy->SetTime(nullptr, nullptr);
        return output.Deliver(copy.Get());
    }

    wavdest::InputPin input_;
    wavdest::OutputPin output1_;
    wavdest::OutputPin output2_;
};

}  // namespace

HRESULT CreateTeeFilter(IBaseFilter** out) {
    if (out == nullptr) return E_POINTER;
    *out = wavdest::MakeCom<TeeFilter>();
    return S_OK;
}

}  // namespace standins
