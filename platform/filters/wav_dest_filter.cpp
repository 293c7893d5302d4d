// "AudioRecorder WAV Dest": turns PCM on "In" into a WAV file streamed from "Out", each
// piece at its file offset: a sample is restamped with its offset and passed on with the
// same buffers, never copied. The header is rewritten while recording, after the samples
// it counts have gone on, so the file is a playable WAV at every moment; past 32-bit
// sizes it turns into RF64 in place. The last header is made by the file writer below,
// once it knows how much of the stream reached the disk. It answers IRecordingLevels
// with the levels of what it hands on.
#include <algorithm>
#include <mutex>
#include <optional>

#include "levels/level_meter.h"
#include "platform/filters/builtin_filters.h"
#include "platform/filters/file_finisher.h"
#include "platform/graph/filter_base.h"
#include "platform/graph/pace.h"
#include "wavfile/header_schedule.h"
#include "wavfile/wav_header.h"

namespace platform {
namespace {

using wavfile::HeaderSchedule;
using wavfile::WavHeader;

class WavDestFilter : public FilterBase, public IRecordingLevels {
public:
    explicit WavDestFilter(std::uint64_t sizeLimit)
        : sizeLimit_(sizeLimit), input_(AddInputPin(u"In")), output_(AddOutputPin(u"Out")) {}

    // Asking for the levels is what makes the meter scan what goes into the file.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out != nullptr && iid == IID_IRecordingLevels) meter_.Watch();
        return AnswerInterface(iid, out,
                               {{IID_IUnknown, static_cast<IBaseFilter*>(this)},
                                {IID_IBaseFilter, static_cast<IBaseFilter*>(this)},
                                {IID_IRecordingLevels, static_cast<IRecordingLevels*>(this)}});
    }

    HRESULT GetRecordingLevels(RecordingLevels* levels) override {
        if (levels == nullptr) return E_POINTER;
        meter_.Read(levels);
        return S_OK;
    }

protected:
    HRESULT CheckMediaType(const PinBase& pin, const AM_MEDIA_TYPE& type) override {
        if (&pin == &input_) {
            return IsPcm(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        return FilterBase::CheckMediaType(pin, type);
    }
    std::vector<AM_MEDIA_TYPE> OfferedTypes(const OutputPin& /*pin*/) override { return {ByteStreamMediaType()}; }

    // Levels that someone reads move as the audio comes, ten times a second; a file that
    // nobody watches takes audio at the pace of what is below.
    REFERENCE_TIME Deadline(const InputPin& /*pin*/) const override {
        const REFERENCE_TIME below = DownstreamDeadline();
        return meter_.Watched() ? std::min(below, kRelaxedPace) : below;
    }

    // The file writer downstream is paused already and takes the empty file's header.
    Failure OnPause(FILTER_STATE from) override {
        if (from != State_Stopped || !input_.IsConnected() || !output_.IsConnected()) return S_OK;
        std::lock_guard held(lock_);
        wavfile::WavFormat format;
        if (!WavFormatOf(input_.MediaType(), &format)) return VFW_E_TYPE_NOT_ACCEPTED;
        header_.emplace(format, sizeLimit_);
        schedule_.emplace(format.BytesPerSecond());
        dataBytes_ = 0;
        finished_ = false;
        meter_.Start(format);
        return DeliverHeader(false);
    }
    void OnStop() override {
        std::lock_guard held(lock_);
        Finish();
        header_.reset();
    }

    HRESULT OnReceive(InputPin& /*pin*/, const MediaSample& sample) override {
        std::lock_guard held(lock_);
        if (!header_ || finished_) return output_.IsConnected() ? S_FALSE : VFW_E_NOT_CONNECTED;
        const MediaSample piece{sample.buffers, static_cast<LONGLONG>(header_->Size() + dataBytes_)};
        // S_FALSE: not taken (the file writer stopped taking), so not counted.
        if (const HRESULT hr = output_.Deliver(piece); hr != S_OK) return hr;
        for (const SampleBuffer& buffer : sample.buffers) {
            dataBytes_ += buffer->size();
            meter_.Measure(buffer->data(), buffer->size(), header_->Size() + dataBytes_);
        }
        // The sample was taken, whatever becomes of the header.
        if (schedule_->Due(dataBytes_, sample.Size(), HeaderSchedule::Clock::now())) {
            if (const HRESULT hr = DeliverHeader(false); FAILED(hr)) return hr;
        }
        return S_OK;
    }
    HRESULT OnEndOfStream(InputPin& /*pin*/) override {
        std::lock_guard held(lock_);
        Finish();
        return output_.DeliverEndOfStream();
    }

private:
    // Sizes cover only what was handed on before, so the header never claims samples
    // that a killed process did not get to write.
    HRESULT DeliverHeader(bool finished) {
        schedule_->Written(dataBytes_, HeaderSchedule::Clock::now());
        return output_.Deliver(MediaSample::Of(header_->Build(dataBytes_, finished), 0));
    }
    void Finish() {
        if (!header_ || finished_) return;
        finished_ = true;
        ComPtr<IFileFinisher> file;
        if (IPin* below = output_.Peer();
            below != nullptr && SUCCEEDED(below->QueryInterface(IID_IFileFinisher, file.ReceiveVoid()))) {
            file->FinishFile([header = *header_, handedOn = dataBytes_](std::uint64_t written) {
                return Ending(header, handedOn, written);
            });
            return;
        }
        // Into anything else the end goes down the stream: a pad byte, then the header.
        if (dataBytes_ % 2 != 0) {
            output_.Deliver(MediaSample::Of({0}, static_cast<LONGLONG>(header_->Size() + dataBytes_)));
        }
        DeliverHeader(true);
    }

    // The finished file for what reached the disk: everything handed on, or, when the
    // disk took less, the whole frames it took, an even number of bytes of them so that
    // no pad byte needs a place the disk may not have.
    static FileEnding Ending(const WavHeader& header, std::uint64_t handedOn, std::uint64_t written) {
        std::uint64_t data = handedOn;
        if (written < header.Size() + handedOn) {
            const std::uint64_t frame = header.Format().BlockAlign();
            data = (std::max<std::uint64_t>(written, header.Size()) - header.Size()) / frame * frame;
            if (data % 2 != 0) data -= frame;
        }
        return {header.Build(data, true), header.Size() + data + data % 2};
    }

    const std::uint64_t sizeLimit_;
    InputPin& input_;
    OutputPin& output_;

    std::mutex lock_;  // the recording's state, between the streaming thread and Stop
    std::optional<WavHeader> header_;
    std::optional<HeaderSchedule> schedule_;
    std::uint64_t dataBytes_ = 0;
    bool finished_ = false;
    levels::LevelMeter meter_;
};

}  // namespace

HRESULT CreateWavDestFilter(IBaseFilter** out) {
    return CreateWavDestFilterWithSizeLimit(WavHeader::kLargest32BitSize, out);
}

HRESULT CreateWavDestFilterWithSizeLimit(std::uint64_t sizeLimit, IBaseFilter** out) {
    if (out == nullptr) return E_POINTER;
    *out = MakeCom<WavDestFilter>(sizeLimit);
    return S_OK;
}

}  // namespace platform
