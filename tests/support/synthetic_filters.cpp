/*
 * Streams a known signal from one filter and records what reaches another, so a test can compare
 * the two. Running the source starts a thread that builds blocks and delivers them; pausing or
 * stopping joins it, and the kept frame count lets a run go on after a pause. The sink counts in
 * the delivering thread or, when queued, from a SampleQueue started on pause. Its results and
 * stall flag share one mutex and one condition variable, on which both stalled counting and
 * waiting tests sleep.
 */
#include "tests/support/synthetic_filters.h"

#include <chrono>
#include <cmath>
#include <numbers>

#include "platform/com/utf.h"

namespace support {

using platform::IsByteStream;
using platform::IsPcm;
using platform::PcmMediaType;
using platform::ToUtf8;

void StateLog::Add(const std::string& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
}

std::vector<std::string> StateLog::Calls() {
    std::lock_guard lock(mutex);
    return calls;
}

namespace {

void Log(StateLog* log, const char* call, const FilterBase& filter) {
    if (log != nullptr) log->Add(std::string(call) + " " + ToUtf8(filter.Name()));
}

}  // namespace

// ---- Source --------------------------------------------------------------------------

SyntheticSource::SyntheticSource(SyntheticSourceSettings settings)
    : settings_(settings), capture_(AddOutputPin(u"Capture")) {}

// thread_ is the last member, so it goes first: its destructor asks for a stop and joins while the
// fields Stream uses still exist.
SyntheticSource::~SyntheticSource() = default;

std::int16_t SyntheticSource::SampleValue(DWORD rate, LONGLONG frame, WORD channel) {
    // Wraps at 16 bits: frame 40000 reads as -25536 and frame 65536 as 0.
    if (channel != 0) return static_cast<std::int16_t>(static_cast<std::uint16_t>(frame & 0xFFFF));
    // A 1 kHz tone repeats within one second, so frame % rate leaves the value unchanged and keeps
    // the phase small and precise. At 48000, frame 12 is a quarter turn and gives 16383.
    const double phase = 2.0 * std::numbers::pi * 1000.0 * static_cast<double>(frame % rate) / rate;
    return static_cast<std::int16_t>(std::lround(16383.0 * std::sin(phase)));
}

std::vector<AM_MEDIA_TYPE> SyntheticSource::OfferedTypes(const OutputPin& /*pin*/) {
    return {PcmMediaType(settings_.rate, settings_.channels, 16)};
}

platform::Failure SyntheticSource::OnPause(FILTER_STATE from) {
    Log(settings_.log, "Pause", *this);
    if (from == State_Stopped) framesDelivered_ = 0;
    // Once the thread is joined, no block follows the pause. framesDelivered_ stays, so the next
    // run continues the signal.
    if (from == State_Running) {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }
    return settings_.pauseStatus;
}

platform::Failure SyntheticSource::OnRun() {
    Log(settings_.log, "Run", *this);
    thread_ = std::jthread([this](std::stop_token stop) { Stream(stop); });
    return S_OK;
}

void SyntheticSource::OnStop() {
    Log(settings_.log, "Stop", *this);
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void SyntheticSource::Stream(std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    // Pacing counts from this run's first frame, so time spent paused is not made up in a burst.
    const LONGLONG startFrame = framesDelivered_.load();
    while (!stop.stop_requested()) {
        const LONGLONG first = framesDelivered_.load();
        LONGLONG frames = settings_.framesPerBlock;
        // Shortens the last block: 1000 frames in blocks of 480 go out as 480, 480 and 40.
        if (settings_.totalFrames >= 0) frames = std::min(frames, settings_.totalFrames - first);
        if (frames <= 0) {
            capture_.DeliverEndOfStream();
            return;
        }
        if (settings_.realTime) {
            // Due times come from the frame count, not the previous block, so sleep errors do not
            // add up: 480 frames at 48000 are 10000 microseconds.
            const auto due = started + std::chrono::microseconds((first - startFrame) * 1000000 / settings_.rate);
            std::this_thread::sleep_until(due);
            // Counted from the start of this run, and it must be a block's first frame: with
            // blocks of 480, 960 matches and 1000 does not.
            if (first - startFrame == settings_.lateAtFrame)
                std::this_thread::sleep_for(std::chrono::milliseconds(settings_.lateMilliseconds));
        }
        std::vector<BYTE> bytes(static_cast<std::size_t>(frames) * settings_.channels * 2);
        BYTE* out = bytes.data();
        for (LONGLONG frame = first; frame < first + frames; ++frame) {
            for (WORD channel = 0; channel < settings_.channels; ++channel) {
                const auto value = static_cast<std::uint16_t>(SampleValue(settings_.rate, frame, channel));
                *out++ = static_cast<BYTE>(value & 0xFF);
                *out++ = static_cast<BYTE>(value >> 8);
            }
        }
        const HRESULT hr = capture_.Deliver(MediaSample::Of(std::move(bytes), first));
        if (FAILED(hr)) {
            // Stored before the event goes out, so whoever handles the event can read it.
            deliverFailure_ = hr;
            PostEvent(EC_ERRORABORT, static_cast<LONG_PTR>(hr));
            return;
        }
        framesDelivered_ = first + frames;
    }
}

// ---- Sink ----------------------------------------------------------------------------

CountingSink::CountingSink(CountingSinkSettings settings)
    : settings_(std::move(settings)),
      input_(AddInputPin(settings_.pinId)),
      queue_(
          *this, [this](const MediaSample& sample) { return Count(sample); }, [this] { return CountEnd(); }) {}

// The queue's callbacks use the mutex and the vectors, which are declared after queue_ and so
// destroyed before it; the queue has to be stopped first.
CountingSink::~CountingSink() { queue_.Stop(); }

void CountingSink::Stall() {
    std::lock_guard lock(mutex_);
    stalled_ = true;
}

void CountingSink::Resume() {
    {
        std::lock_guard lock(mutex_);
        stalled_ = false;
    }
    changed_.notify_all();
}

std::size_t CountingSink::Arrived() const {
    std::lock_guard lock(mutex_);
    return arrived_;
}

std::size_t CountingSink::Samples() const {
    std::lock_guard lock(mutex_);
    return positions_.size();
}

std::vector<LONGLONG> CountingSink::Positions() const {
    std::lock_guard lock(mutex_);
    return positions_;
}

std::vector<BYTE> CountingSink::Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t CountingSink::EndsOfStream() const {
    std::lock_guard lock(mutex_);
    return endsOfStream_;
}

std::size_t CountingSink::SamplesAfterEndOfStream() const {
    std::lock_guard lock(mutex_);
    return samplesAfterEnd_;
}

// bytes_ is not cleared between runs, so the target is a total since the sink was made.
bool CountingSink::WaitForBytes(std::size_t bytes, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return bytes_.size() >= bytes; });
}

bool CountingSink::WaitForEndOfStream(int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return endsOfStream_ > 0; });
}

HRESULT CountingSink::CheckMediaType(const PinBase& /*pin*/, const AM_MEDIA_TYPE& type) {
    if (settings_.acceptsPcm && IsPcm(type) && type.format.Format.wBitsPerSample == 16) return S_OK;
    if (settings_.acceptsByteStream && IsByteStream(type)) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

REFERENCE_TIME CountingSink::Deadline(const InputPin& /*pin*/) const { return settings_.deadline; }

bool CountingSink::ReceivesWithoutWaiting(const InputPin& /*pin*/) const { return settings_.receivesWithoutWaiting; }

platform::Failure CountingSink::OnPause(FILTER_STATE from) {
    Log(settings_.log, "Pause", *this);
    // S_FALSE is not a failure, so the queue still starts; a failing status returns before that.
    if (FAILED(settings_.pauseStatus)) return settings_.pauseStatus;
    if (from == State_Stopped) {
        std::lock_guard lock(mutex_);
        ended_ = false;
    }
    if (from == State_Stopped && settings_.queued) queue_.Start();
    return settings_.pauseStatus;
}

platform::Failure CountingSink::OnRun() {
    Log(settings_.log, "Run", *this);
    return settings_.runStatus;
}

void CountingSink::OnStop() {
    Log(settings_.log, "Stop", *this);
    queue_.Stop();
}

HRESULT CountingSink::OnReceive(InputPin& /*pin*/, const MediaSample& sample) {
    {
        std::lock_guard lock(mutex_);
        ++arrived_;
    }
    // Unqueued, the caller waits out a stall here and gets Count's status; queued, it gets S_OK
    // whatever the counting later answers.
    if (!settings_.queued) return Count(sample);
    queue_.Push(sample);
    return S_OK;
}

HRESULT CountingSink::OnEndOfStream(InputPin& /*pin*/) {
    if (!settings_.queued) return CountEnd();
    queue_.PushEndOfStream();
    return S_OK;
}

HRESULT CountingSink::Count(const MediaSample& sample) {
    {
        std::unique_lock lock(mutex_);
        // The wait gives up the mutex, so Resume, Arrived and the other readers work during a
        // stall.
        changed_.wait(lock, [this] { return !stalled_; });
        if (ended_) ++samplesAfterEnd_;
        positions_.push_back(sample.position);
        const std::vector<BYTE> bytes = sample.Bytes();
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    changed_.notify_all();
    return settings_.receiveStatus;
}

HRESULT CountingSink::CountEnd() {
    {
        std::lock_guard lock(mutex_);
        // endsOfStream_ adds up over runs, while ended_ is cleared when a stopped sink is paused.
        ++endsOfStream_;
        ended_ = true;
    }
    changed_.notify_all();
    return S_OK;
}

}  // namespace support
