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
#include "wavdest/wav_dest_filter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "wavdest/audio_format.h"
#include "wavdest/filter_base.h"
#include "wavdest/input_pin.h"
#include "wavdest/output_pin.h"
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

class WavDestFilter : public FilterBase {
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

    HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override {
        wavfile::WavFormat format;
        return WavFormatOf(type, &format) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT OnReceive(IMediaSample* sample) override {
        for (;;) {
            // Open while running, stopped or flushing; only a pause closes it.
            if (WaitForSingleObject(gate_, INFINITE) != WAIT_OBJECT_0) return E_UNEXPECTED;
            if (State() == State_Stopped) return VFW_E_WRONG_STATE;
            if (flushing_) return S_FALSE;
            std::lock_guard held(lock_);
            if (running_) return Record(sample);
        }
    }

    HRESULT OnEndOfStream() override {
        std::lock_guard held(lock_);
        return output_.DeliverEndOfStream();
    }
    // The flush goes downstream before anything waits for the lock, since it is what
    // wakes a delivery that the File writer holds up.
    HRESULT OnBeginFlush() override {
        flushing_ = true;
        SetEvent(gate_);
        return output_.DeliverBeginFlush();
    }
    HRESULT OnEndFlush() override {
        const HRESULT hr = output_.DeliverEndFlush();
        flushing_ = false;
        if (State() == State_Paused) ResetEvent(gate_);
        return hr;
    }
    HRESULT OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        return output_.DeliverNewSegment(start, stop, rate);
    }

protected:
    HRESULT OnPause(FILTER_STATE from) override {
        ResetEvent(gate_);
        running_ = false;
        if (from != State_Stopped) {
            WaitForPieceInHand();
            return S_OK;
        }
        std::lock_guard held(lock_);
        header_.reset();
        if (!input_.IsConnected() || !output_.IsConnected()) return S_OK;
        wavfile::WavFormat format;
        if (!WavFormatOf(input_.ConnectionType().Get(), &format)) return VFW_E_TYPE_NOT_ACCEPTED;
        if (static_cast<size_t>(output_.BufferSize()) <
            std::max<size_t>(WavHeader(format).Size(), format.BlockAlign() + 1)) {
            return VFW_E_SIZENOTSET;
        }
        header_.emplace(format);
        dataBytes_ = 0;
        headerSent_ = false;
        return S_OK;
    }

    // The File writer runs already, with its file open: it takes the empty file's header.
    HRESULT OnRun(REFERENCE_TIME /*start*/) override {
        {
            std::lock_guard held(lock_);
            if (header_ && !headerSent_) {
                if (const HRESULT hr = DeliverHeader(); FAILED(hr)) return hr;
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
        BYTE* data = nullptr;
        if (const HRESULT hr = sample->GetPointer(&data); FAILED(hr)) return hr;
        const size_t length = std::max(sample->GetActualDataLength(), 0L);
        // Whole frames, and one byte of each buffer free for the pad byte, so that a
        // file that a killed process leaves between two pieces still ends on a frame.
        const size_t blockAlign = header_->Format().BlockAlign();
        const size_t pieceLimit = (output_.BufferSize() - 1) / blockAlign * blockAlign;
        for (size_t done = 0; done < length;) {
            const size_t piece = std::min(pieceLimit, length - done);
            if (const HRESULT hr = DeliverAudio(data + done, piece); FAILED(hr)) return hr;
            done += piece;
        }
        return S_OK;
    }

    HRESULT DeliverAudio(const BYTE* data, size_t length) {
        ComPtr<IMediaSample> piece;
        if (const HRESULT hr = output_.GetBuffer(piece.Receive()); FAILED(hr)) return hr;
        BYTE* buffer = nullptr;
        if (const HRESULT hr = piece->GetPointer(&buffer); FAILED(hr)) return hr;
        std::memcpy(buffer, data, length);
        size_t bytes = length;
        if ((dataBytes_ + length) % 2 != 0) buffer[bytes++] = 0;
        if (const HRESULT hr = Send(piece.Get(), header_->Size() + dataBytes_, bytes); FAILED(hr)) return hr;
        dataBytes_ += length;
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
        std::memcpy(buffer, bytes.data(), bytes.size());
        const HRESULT hr = Send(sample.Get(), 0, bytes.size());
        if (SUCCEEDED(hr)) headerSent_ = true;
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
    std::optional<WavHeader> header_;
    std::uint64_t dataBytes_ = 0;
    bool headerSent_ = false;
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
