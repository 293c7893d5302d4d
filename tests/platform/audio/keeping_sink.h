// A sink for the device filters' tests: takes PCM in any format the capture offers on
// "In", keeps every block as it came, and answers the deadline it was given.
#pragma once

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/graph/filter_base.h"
#include "tests/rig/signal.h"

namespace audio_test {

// Records what reaches its one input pin so a test can compare it afterwards. OnReceive appends to
// three vectors under mutex_: blockBytes_[i] and positions_[i] describe the same block, and bytes_
// holds the contents of the blocks end to end. The accessors return copies made under that lock,
// so a test may read while blocks still arrive, but two calls in a row can see different numbers
// of blocks.
class KeepingSink : public platform::FilterBase {
public:
    explicit KeepingSink(REFERENCE_TIME deadline = kNoDeadline) : deadline_(deadline), input_(AddInputPin(u"In")) {}

    platform::InputPin& Input() { return input_; }
    std::vector<std::size_t> BlockBytes() const {
        std::lock_guard lock(mutex_);
        return blockBytes_;
    }
    std::vector<LONGLONG> Positions() const {
        std::lock_guard lock(mutex_);
        return positions_;
    }
    std::vector<BYTE> Bytes() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    // The format it was connected with.
    wavfile::WavFormat Format() {
        wavfile::WavFormat format;
        platform::WavFormatOf(input_.MediaType(), &format);
        return format;
    }
    // What it kept, as the rig's wide samples (signal.h).
    std::vector<std::int32_t> Wide() {
        const wavfile::WavFormat format = Format();
        // Float is tested before the width, because a 32-bit container can hold either floats or
        // integers.
        const rig::SampleFormat sampleFormat = format.encoding == wavfile::Encoding::Float ? rig::SampleFormat::kFloat32
                                               : format.containerBits == 24                ? rig::SampleFormat::kS24
                                               : format.containerBits == 32                ? rig::SampleFormat::kS32
                                                                                           : rig::SampleFormat::kS16;
        const std::vector<BYTE> bytes = Bytes();
        const std::size_t size = format.containerBits / 8u;
        // The division drops an incomplete last sample: 7 bytes of 16-bit samples give 3.
        // containerBits must be at least 8, or size is zero here.
        std::vector<std::int32_t> wide(bytes.size() / size);
        for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = rig::DecodeSample(&bytes[i * size], sampleFormat);
        return wide;
    }

protected:
    HRESULT CheckMediaType(const platform::PinBase& pin, const AM_MEDIA_TYPE& type) override {
        return &pin == &input_ && platform::IsPcm(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT OnReceive(platform::InputPin& /*pin*/, const platform::MediaSample& sample) override {
        std::lock_guard lock(mutex_);
        const std::vector<BYTE> bytes = sample.Bytes();
        blockBytes_.push_back(bytes.size());
        positions_.push_back(sample.position);
        // A block starts at the sum of the sizes before it: after blocks of 4 and 6 bytes, the
        // third starts at 10.
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return S_OK;
    }
    REFERENCE_TIME Deadline(const platform::InputPin& pin) const override {
        // kNoDeadline doubles as "none given", so passing it explicitly also leaves the answer to
        // the base class.
        return deadline_ == kNoDeadline ? FilterBase::Deadline(pin) : deadline_;
    }

private:
    const REFERENCE_TIME deadline_;
    platform::InputPin& input_;
    // Mutable so that the const accessors can lock it.
    mutable std::mutex mutex_;
    std::vector<std::size_t> blockBytes_;
    std::vector<LONGLONG> positions_;
    std::vector<BYTE> bytes_;
};

}  // namespace audio_test
