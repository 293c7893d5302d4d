// Filters for tests, built on the graph's bases: a source with a known signal and a
// sink that counts what it gets, so that the tests of every filter (tee, WAV writer,
// file writer, renderer) can feed and drain them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/graph/filter_base.h"
#include "platform/graph/sample_queue.h"

namespace support {

using platform::FilterBase;
using platform::InputPin;
using platform::MediaSample;
using platform::OutputPin;
using platform::PinBase;
using platform::SampleQueue;

// Records "Pause <name>", "Run <name>", "Stop <name>" across filters, in call order.
struct StateLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    void Add(const std::string& call);
    std::vector<std::string> Calls();
};

struct SyntheticSourceSettings {
    DWORD rate = 48000;
    WORD channels = 2;
    DWORD framesPerBlock = 480;
    // After this many frames the source delivers end-of-stream and goes quiet; -1: until stopped.
    LONGLONG totalFrames = -1;
    // Paces the blocks at the rate, as a microphone does; otherwise as fast as taken.
    bool realTime = false;
    // Real time only: the block that starts at this frame comes this late, as from a
    // thread the machine kept waiting, and the blocks due meanwhile come at once after it.
    LONGLONG lateAtFrame = -1;
    int lateMilliseconds = 0;
    // What Pause answers: S_FALSE as a live source that is still starting, or a failure.
    HRESULT pauseStatus = S_OK;
    StateLog* log = nullptr;
};

// Output pin "Capture", 16-bit PCM. Channel 0 is a 1 kHz sine at half scale, every
// other channel the frame index modulo 2^16; blocks carry their first frame's index.
class SyntheticSource : public FilterBase {
public:
    explicit SyntheticSource(SyntheticSourceSettings settings);
    ~SyntheticSource() override;

    static std::int16_t SampleValue(DWORD rate, LONGLONG frame, WORD channel);

    OutputPin& Capture() { return capture_; }
    LONGLONG FramesDelivered() const { return framesDelivered_.load(); }
    // The first failing status Deliver returned (streaming then ends), or S_OK.
    HRESULT DeliverFailure() const { return deliverFailure_.load(); }

protected:
    std::vector<AM_MEDIA_TYPE> OfferedTypes(const OutputPin& pin) override;
    platform::Failure OnPause(FILTER_STATE from) override;
    platform::Failure OnRun() override;
    void OnStop() override;

private:
    void Stream(std::stop_token stop);

    const SyntheticSourceSettings settings_;
    OutputPin& capture_;
    std::atomic<LONGLONG> framesDelivered_{0};
    std::atomic<HRESULT> deliverFailure_{S_OK};
    std::jthread thread_;
};

struct CountingSinkSettings {
    std::u16string pinId = u"In";
    // Which formats the input takes: 16-bit PCM, or a byte stream.
    bool acceptsPcm = true;
    bool acceptsByteStream = false;
    // Samples go through a SampleQueue before they are counted, as the file writer's do.
    bool queued = false;
    HRESULT pauseStatus = S_OK;
    HRESULT runStatus = S_OK;
    // What each counted sample answers (a failing status posts an event when queued).
    HRESULT receiveStatus = S_OK;
    // How late a sample may reach the sink (FilterBase::Deadline): none by default; and
    // whether it claims that its Receive never waits (FilterBase::ReceivesWithoutWaiting).
    REFERENCE_TIME deadline = FilterBase::kNoDeadline;
    bool receivesWithoutWaiting = false;
    StateLog* log = nullptr;
};

// Counts and keeps what arrives at its one input pin. Stall() makes the counting step
// block (in Receive, or in the queue's worker when queued) until Resume().
class CountingSink : public FilterBase {
public:
    explicit CountingSink(CountingSinkSettings settings);
    ~CountingSink() override;

    InputPin& Input() { return input_; }
    void Stall();
    void Resume();

    // Samples handed to Receive, counted before any queue.
    std::size_t Arrived() const;
    // What was counted, in order.
    std::size_t Samples() const;
    std::vector<LONGLONG> Positions() const;
    std::vector<BYTE> Bytes() const;
    std::size_t EndsOfStream() const;
    // Samples that came after the end of the stream in the same run: none should.
    std::size_t SamplesAfterEndOfStream() const;
    // Waits until this many bytes were counted, or the timeout; whether they were.
    bool WaitForBytes(std::size_t bytes, int timeoutMs) const;
    bool WaitForEndOfStream(int timeoutMs) const;

protected:
    HRESULT CheckMediaType(const PinBase& pin, const AM_MEDIA_TYPE& type) override;
    platform::Failure OnPause(FILTER_STATE from) override;
    platform::Failure OnRun() override;
    void OnStop() override;
    HRESULT OnReceive(InputPin& pin, const MediaSample& sample) override;
    HRESULT OnEndOfStream(InputPin& pin) override;
    REFERENCE_TIME Deadline(const InputPin& pin) const override;
    bool ReceivesWithoutWaiting(const InputPin& pin) const override;

private:
    HRESULT Count(const MediaSample& sample);
    HRESULT CountEnd();

    const CountingSinkSettings settings_;
    InputPin& input_;
    SampleQueue queue_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stalled_ = false;
    std::size_t arrived_ = 0;
    std::vector<LONGLONG> positions_;
    std::vector<BYTE> bytes_;
    std::size_t endsOfStream_ = 0;
    bool ended_ = false;  // in this run
    std::size_t samplesAfterEnd_ = 0;
};

}  // namespace support
