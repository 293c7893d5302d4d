// The file is finished after every piece of audio: each piece goes out with the pad
// byte that an odd data size needs (the next piece overwrites it), then a header whose
// sizes cover exactly what went before. So the file is a complete WAV at every moment,
// and nothing is left to write when the graph stops, whichever order its filters stop
// in.
//
// The platform changes a graph's state from the renderers upstream, so the File writer
// stops, and closes the file, before this filter hears of the stop. Measured under
// Wine, a running graph is first paused, every filter of it (the File writer, this
// filter, the source), and only then stopped. So pieces go out only while the graph
// runs: pausing waits for the piece in hand and its header, and a sample that arrives
// while paused waits for the graph to run or stop, as a renderer's does. Otherwise a
// source that still delivers while paused could have a piece written after the last
// header, just before the file closes.
//
// It answers IRecordingLevels, as the Linux platform's WAV writer does, so the program's
// status line shows how loud the recording is on Windows too: each piece is measured as
// it goes out, into atomics only.
#include "wavdest/wav_dest_filter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "levels/level_meter.h"
#include "levels/recording_levels.h"
#include "wavdest/audio_format.h"
#include "wavdest/file_claim.h"
#include "wavdest/filter_base.h"
#include "wavdest/input_pin.h"
#include "wavdest/output_pin.h"
#include "wavfile/packed_samples.h"
#include "wavfile/wav_header.h"

namespace wavdest {

const CLSID CLSID_AudioRecorderWavDest = {0xeabe6732, 0x8338, 0x4bf5, {0x94, 0x3d, 0xc3, 0x45, 0xa2, 0xbf, 0x4e, 0x6a}};

namespace {

using wavfile::WavHeader;

// Pieces of up to 64 KiB, a third of a second of 48 kHz stereo.
constexpr ALLOCATOR_PROPERTIES kFileBuffers = {4, 64 * 1024, 1, 0};
// How long a pause waits for the piece in hand: a write that takes longer is stuck, and
// the graph must still get to stop the File writer.
constexpr DWORD kPieceWaitMs = 5000;

MediaType ByteStreamType() {
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Stream;
    type.subtype = MEDIASUBTYPE_WAVE;
    type.formattype = FORMAT_None;
    type.lSampleSize = 1;
    return MediaType(type);
}

class WavDestFilter : public FilterBase, public IRecordingLevels {
public:
    // gate: a manual-reset event, not set, which the filter owns from now on.
    explicit WavDestFilter(HANDLE gate)
        : FilterBase(CLSID_AudioRecorderWavDest),
          input_(*this, L"In"),
          output_(*this, L"Out", ByteStreamType(), kFileBuffers),
          gate_(gate) {
        AddPin(input_);
        AddPin(output_);
    }
    ~WavDestFilter() override { CloseHandle(gate_); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IRecordingLevels) {
            // Asking for the levels is what makes the meter scan what goes into the file.
            if (out != nullptr) meter_.Watch();
            return AnswerInterface(iid, out, {{IID_IRecordingLevels, static_cast<IRecordingLevels*>(this)}});
        }
        return FilterBase::QueryInterface(iid, out);
    }

    HRESULT STDMETHODCALLTYPE GetRecordingLevels(RecordingLevels* levels) override {
        if (levels == nullptr) return E_POINTER;
        meter_.Read(levels);
        return S_OK;
    }

    // Once connected, only what a sample may change to, so that QueryAccept promises
    // nothing that Receive refuses: the same samples, however the format states them.
    HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override {
        wavfile::WavFormat format;
        if (!WavFormatOf(type, &format)) return VFW_E_TYPE_NOT_ACCEPTED;
        if (!input_.IsConnected()) return S_OK;
        wavfile::WavFormat connected;
        const bool same = WavFormatOf(input_.ConnectionType().Get(), &connected) && SameSamples(format, connected);
        return same ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // A block that claims more bytes than its own has no more to give.
    MediaType InputTypeToKeep(const AM_MEDIA_TYPE& type) override { return MediaType(type, WaveFormatBytes(type)); }

    HRESULT OnReceive(IMediaSample* sample) override {
        // The gate is closed before the first run too: a stopped filter refuses at once.
        if (State() == State_Stopped) return VFW_E_WRONG_STATE;
        if (endOfStream_) return VFW_E_SAMPLE_REJECTED_EOS;
        for (;;) {
            // Open while running, stopped or flushing; only a pause closes it.
            if (WaitForSingleObject(gate_, INFINITE) != WAIT_OBJECT_0) return E_UNEXPECTED;
            if (State() == State_Stopped) return VFW_E_WRONG_STATE;
            if (flushing_) return S_FALSE;
            Delivery delivery(*this);
            if (endOfStream_) return VFW_E_SAMPLE_REJECTED_EOS;
            if (running_) return delivery.Finish(Record(sample));
        }
    }

    // What is left of a partial frame is dropped: the file holds whole frames only. One
    // that the downstream filter sends back from inside a delivery of ours goes on once
    // that delivery and its header are out.
    HRESULT OnEndOfStream() override {
        if (State() == State_Stopped) return VFW_E_WRONG_STATE;
        if (OnDeliveringThread()) {
            endOfStream_ = true;
            endOfStreamDue_ = true;
            partialFrame_.clear();
            return S_OK;
        }
        std::lock_guard held(lock_);
        endOfStream_ = true;
        partialFrame_.clear();
        return output_.DeliverEndOfStream();
    }
    // The flush goes downstream before anything waits for the lock, since it is what
    // wakes a delivery that the File writer holds up.
    HRESULT OnBeginFlush() override {
        flushing_ = true;
        SetEvent(gate_);
        return output_.DeliverBeginFlush();
    }
    // A flush ends the stream that was, and what was left of its last frame.
    HRESULT OnEndFlush() override {
        const HRESULT hr = output_.DeliverEndFlush();
        if (OnDeliveringThread()) {
            ForgetStream();
        } else {
            std::lock_guard held(lock_);
            ForgetStream();
        }
        flushing_ = false;
        if (State() == State_Paused) ResetEvent(gate_);
        return hr;
    }
    HRESULT OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        return output_.DeliverNewSegment(start, stop, rate);
    }

    // A second recording into one file is refused as its File writer is connected,
    // before that File writer opens the file and empties it under the first.
    HRESULT OnOutputConnecting(IPin* input) override { return fileClaim_.ClaimFileBehind(input); }
    void OnOutputDisconnected() override { fileClaim_.Release(); }

protected:
    HRESULT OnPause(FILTER_STATE from) override {
        ResetEvent(gate_);
        running_ = false;
        if (from != State_Stopped) {
            // From the downstream filter, inside a delivery: the piece in hand is this
            // thread's own, and goes out once the pause returns.
            if (!OnDeliveringThread()) WaitForPieceInHand();
            return S_OK;
        }
        std::lock_guard held(lock_);
        header_.reset();
        if (!input_.IsConnected() || !output_.IsConnected()) return S_OK;
        wavfile::WavFormat format;
        if (!WavFormatOf(input_.ConnectionType().Get(), &format)) return VFW_E_TYPE_NOT_ACCEPTED;
        if (static_cast<size_t>(output_.BufferSize()) <
            std::max<size_t>(WavHeader(wavfile::PackedFormat(format)).Size(),
                             wavfile::PackedFormat(format).BlockAlign() + 1)) {
            return VFW_E_SIZENOTSET;
        }
        streamFormat_ = format;
        header_.emplace(wavfile::PackedFormat(format));
        meter_.Start(header_->Format());
        dataBytes_ = 0;
        headerSent_ = false;
        endOfStream_ = false;
        partialFrame_.clear();
        partialFrame_.reserve(format.BlockAlign());
        return S_OK;
    }

    // The File writer runs already, with its file open: it takes the empty file's header.
    HRESULT OnRun(REFERENCE_TIME /*start*/) override {
        {
            Delivery delivery(*this);
            if (header_ && !headerSent_) {
                if (const HRESULT hr = delivery.Finish(DeliverHeader()); FAILED(hr)) return hr;
            }
            running_ = true;
        }
        SetEvent(gate_);
        return S_OK;
    }

    // Not under the recording lock, which a delivery may hold: the pins are inactive
    // already, so a delivery waiting for a buffer has been woken.
    void OnStop() override {
        running_ = false;
        SetEvent(gate_);
    }

private:
    // The recording lock, held for a delivery by the thread that makes it, which the
    // downstream filter may use to call back into this one (an end of stream, a pause, a
    // flush): those calls neither take the lock again nor wait for the piece in hand.
    class Delivery {
    public:
        explicit Delivery(WavDestFilter& filter) : filter_(filter), held_(filter.lock_) {
            filter_.deliveringThread_ = GetCurrentThreadId();
        }
        ~Delivery() { filter_.deliveringThread_ = 0; }
        Delivery(const Delivery&) = delete;
        Delivery& operator=(const Delivery&) = delete;

        // The delivery's status, once an end of stream that came back meanwhile has gone
        // downstream after what the delivery sent.
        HRESULT Finish(HRESULT hr) {
            if (!filter_.endOfStreamDue_) return hr;
            filter_.endOfStreamDue_ = false;
            const HRESULT ended = filter_.output_.DeliverEndOfStream();
            return FAILED(hr) ? hr : ended;
        }

    private:
        WavDestFilter& filter_;
        std::lock_guard<Lock> held_;
    };

    bool OnDeliveringThread() const { return deliveringThread_.load() == GetCurrentThreadId(); }

    // Under the recording lock: a flush ends the stream that was.
    void ForgetStream() {
        endOfStream_ = false;
        endOfStreamDue_ = false;
        partialFrame_.clear();
    }

    // A delivery holds the recording lock for its piece and header; one that takes it
    // later finds running_ false and waits at the gate.
    void WaitForPieceInHand() {
        const ULONGLONG deadline = GetTickCount64() + kPieceWaitMs;
        while (!lock_.try_lock()) {
            if (GetTickCount64() >= deadline) return;
            Sleep(1);
        }
        lock_.unlock();
    }

    HRESULT Record(IMediaSample* sample) {
        if (!header_) return VFW_E_NOT_CONNECTED;
        // A format change would mix two formats under one header: refused, unless the
        // samples stay as they are.
        AM_MEDIA_TYPE* changed = nullptr;
        if (sample->GetMediaType(&changed) == S_OK && changed != nullptr) {
            const HRESULT accepted = CheckInputType(*changed);
            DeleteTaskMediaType(changed);
            if (FAILED(accepted)) return VFW_E_TYPE_NOT_ACCEPTED;
        }
        BYTE* data = nullptr;
        if (const HRESULT hr = sample->GetPointer(&data); FAILED(hr)) return hr;
        if (data == nullptr) return E_POINTER;
        // No more than the buffer holds, whatever length the sample claims.
        const long size = std::max(sample->GetSize(), 0L);
        const size_t length = std::clamp(sample->GetActualDataLength(), 0L, size);

        // Whole frames only: a partial frame at the end waits for the next sample.
        const size_t blockAlign = streamFormat_.BlockAlign();
        size_t done = 0;
        // S_FALSE: the downstream filter did not take a piece, and wants no more.
        while (partialFrame_.size() + (length - done) >= blockAlign) {
            if (const HRESULT hr = DeliverFrames(data, length, &done); hr != S_OK) return hr;
            // An end of stream from downstream meanwhile ends the sample here.
            if (endOfStream_) return S_OK;
        }
        partialFrame_.insert(partialFrame_.end(), data + done, data + length);
        return S_OK;
    }

    // One piece of whole frames, the partial frame first, then the sample's bytes from
    // *done on; moves *done past those it took.
    HRESULT DeliverFrames(const BYTE* data, size_t length, size_t* done) {
        ComPtr<IMediaSample> piece;
        if (const HRESULT hr = output_.GetBuffer(piece.Receive()); FAILED(hr)) return hr;
        BYTE* buffer = nullptr;
        if (const HRESULT hr = piece->GetPointer(&buffer); FAILED(hr)) return hr;
        // One byte of each piece free for the pad byte, so that a file that a killed
        // process leaves between two pieces still ends on a frame.
        const size_t inAlign = streamFormat_.BlockAlign();
        const size_t outAlign = header_->Format().BlockAlign();
        const size_t room = static_cast<size_t>(std::min<long>(piece->GetSize(), output_.BufferSize()));
        const size_t capacity = room > 0 ? (room - 1) / outAlign : 0;
        if (buffer == nullptr || capacity == 0) return VFW_E_BUFFER_OVERFLOW;
        size_t frames = std::min(capacity, (partialFrame_.size() + (length - *done)) / inAlign);
        size_t bytes = 0;
        if (!partialFrame_.empty()) {
            const size_t rest = inAlign - partialFrame_.size();
            partialFrame_.insert(partialFrame_.end(), data + *done, data + *done + rest);
            wavfile::PackFrames(streamFormat_, partialFrame_.data(), 1, buffer);
            *done += rest;
            bytes = outAlign;
            --frames;
            partialFrame_.clear();
        }
        wavfile::PackFrames(streamFormat_, data + *done, frames, buffer + bytes);
        *done += frames * inAlign;
        bytes += frames * outAlign;

        size_t sent = bytes;
        if ((dataBytes_ + bytes) % 2 != 0) buffer[sent++] = 0;
        // A piece the File writer did not take is not counted: the next one goes in its place.
        if (const HRESULT hr = Send(piece.Get(), header_->Size() + dataBytes_, sent); hr != S_OK) return hr;
        dataBytes_ += bytes;
        meter_.Measure(buffer, bytes, header_->Size() + dataBytes_);
        return DeliverHeader();
    }

    // The sizes cover only what went out before, so the header never claims samples
    // that a killed process did not get to write.
    HRESULT DeliverHeader() {
        const std::vector<std::uint8_t> bytes = header_->Build(dataBytes_, true);
        ComPtr<IMediaSample> sample;
        if (const HRESULT hr = output_.GetBuffer(sample.Receive()); FAILED(hr)) return hr;
        BYTE* buffer = nullptr;
        if (const HRESULT hr = sample->GetPointer(&buffer); FAILED(hr)) return hr;
        if (buffer == nullptr || static_cast<size_t>(std::max(sample->GetSize(), 0L)) < bytes.size()) {
            return VFW_E_BUFFER_OVERFLOW;
        }
        std::memcpy(buffer, bytes.data(), bytes.size());
        const HRESULT hr = Send(sample.Get(), 0, bytes.size());
        if (hr == S_OK) headerSent_ = true;
        return hr;
    }

    // The File writer takes a sample's time stamps as its byte range in the file.
    HRESULT Send(IMediaSample* sample, std::uint64_t offset, size_t length) {
        REFERENCE_TIME start = static_cast<REFERENCE_TIME>(offset);
        REFERENCE_TIME stop = start + static_cast<REFERENCE_TIME>(length);
        HRESULT hr = sample->SetActualDataLength(static_cast<long>(length));
        if (SUCCEEDED(hr)) hr = sample->SetTime(&start, &stop);
        if (SUCCEEDED(hr)) hr = sample->SetSyncPoint(TRUE);
        if (SUCCEEDED(hr)) hr = output_.Deliver(sample);
        return hr;
    }

    InputPin input_;
    OutputPin output_;
    const HANDLE gate_;  // set while deliveries may go on
    std::atomic<bool> flushing_{false};

    Lock lock_;  // the recording, between the streaming thread and the state changes
    std::atomic<bool> running_{false};
    wavfile::WavFormat streamFormat_;  // as "In" takes it; the header states it packed
    std::optional<WavHeader> header_;
    std::uint64_t dataBytes_ = 0;
    bool headerSent_ = false;
    std::atomic<bool> endOfStream_{false};
    bool endOfStreamDue_ = false;             // to go downstream once the delivery in hand is out
    std::atomic<DWORD> deliveringThread_{0};  // the thread that holds lock_ for a delivery
    std::vector<BYTE> partialFrame_;          // fewer bytes than a frame, for the next sample
    levels::LevelMeter meter_;
    FileClaim fileClaim_;  // while "Out" is connected to a File writer
};

}  // namespace

HRESULT CreateWavDestFilter(IBaseFilter** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (gate == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    *out = MakeCom<WavDestFilter>(gate);
    return S_OK;
}

}  // namespace wavdest
