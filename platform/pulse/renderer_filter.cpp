/*
 * Plays 16-bit PCM audio from a filter graph on a PulseAudio sink. Pausing from stopped opens a
 * corked stream, running uncorks it and stopping closes it. OnReceive writes the graph's samples
 * to a byte ring, and the server's thread takes them out in Pump, called on the server's request
 * and by a timer. When the ring holds too much, old audio is dropped to keep the delay short. A
 * playback failure is recorded and reported once per opening, and the graph goes on.
 */
#include "platform/pulse/renderer_filter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include <pulse/rtclock.h>

#include "platform/com/error_text.h"
#include "platform/com/utf.h"
#include "platform/graph/filter_base.h"
#include "platform/pulse/byte_ring.h"
#include "platform/pulse/connection.h"
#include "platform/pulse/standing_queue.h"

namespace platform {

namespace {

using pulse::Connection;
using pulse::LoopLock;

constexpr pa_usec_t kPumpInterval = 5 * PA_USEC_PER_MSEC;
// More than this waiting in the ring, and the oldest goes, down to kKeptAudio.
constexpr pa_usec_t kMostQueued = 60 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kKeptAudio = 20 * PA_USEC_PER_MSEC;
// What stayed in the ring for a whole window, beyond the slack, is dropped (see
// standing_queue.h).
constexpr pa_usec_t kStandingWindow = 500 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kStandingSlack = 4 * PA_USEC_PER_MSEC;
// 2 ms, in 100-ns units.
constexpr REFERENCE_TIME kCaptureDeadline = 20000;

class RendererFilter : public FilterBase {
public:
    RendererFilter(std::string sinkName, std::u16string description)
        : sinkName_(std::move(sinkName)),
          description_(std::move(description)),
          input_(AddInputPin(u"Audio Input pin (rendered)")),
          // One second: only filled when the server stopped taking audio at all.
          ring_(192000 * 4) {}

    // The stream's callbacks and the timer hold `this`, so they must be gone before any member is.
    ~RendererFilter() override { Close(); }

protected:
    // The bounds keep later sums valid: 0 channels would make the frame size, a divisor, zero, and
    // at most 8 channels fit the cast to uint8_t in Open.
    HRESULT CheckMediaType(const PinBase& pin, const AM_MEDIA_TYPE& type) override {
        if (&pin != &input_ || !IsPcm(type) || type.format.Format.wBitsPerSample != 16 || type.format.Format.nChannels == 0 ||
            type.format.Format.nChannels > 8 || type.format.Format.nSamplesPerSec == 0 || type.format.Format.nSamplesPerSec > 192000)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    // Losing the speakers never fails the graph: the recording goes on without them.
    HRESULT OnPause(FILTER_STATE from) override {
        // A pause from running keeps the stream and the ring; any other pause opens a new stream,
        // corked until OnRun.
        if (from == State_Running) return Cork(true);
        Open();
        return S_OK;
    }

    HRESULT OnRun() override { return Cork(false); }

    void OnStop() override { Close(); }

    // What the capture hands on at once reaches the speakers within their own short
    // target: the capture's fragments are most of a monitor's round trip.
    REFERENCE_TIME Deadline(const InputPin& /*pin*/) const override { return kCaptureDeadline; }

    HRESULT OnReceive(InputPin& /*pin*/, const MediaSample& sample) override {
        // This acquire pairs with the release in OnState, so failure_ is complete once failed_ is
        // seen.
        if (failed_.load(std::memory_order_acquire)) {
            ReportFailure();
            return S_OK;
        }
        if (!open_.load(std::memory_order_acquire)) return S_OK;
        // Whole frames only; what does not fit waits for nobody.
        const std::size_t room = ring_.Writable() / frameBytes_ * frameBytes_;
        // With 4-byte frames and 10 bytes free, room is 8; the rest of the sample is dropped
        // rather than holding up the graph.
        ring_.Write(sample.data.data(), std::min(room, sample.data.size() / frameBytes_ * frameBytes_));
        return S_OK;
    }

private:
    void ReportFailure() {
        // The exchange lets only the first caller through, so one opening gives one event however
        // many samples follow.
        if (reported_.exchange(true)) return;
        SetErrorTextUtf8(VFW_E_NO_AUDIO_HARDWARE, "Playback on \"" + ToUtf8(description_) +
                                                         "\" stopped, the recording goes on without it: the sound server said: " +
                                                         failure_ + ".");
        PostEvent(EC_ERROR_STILLPLAYING, VFW_E_NO_AUDIO_HARDWARE);
    }

    void FailOpen(const std::string& why) {
        failure_ = why;
        failed_.store(true);
        ReportFailure();
    }

    void Open() {
        // The old stream's callbacks must be gone before the ring and the flags are reset.
        Close();
        failed_.store(false);
        reported_.store(false);
        ring_.Clear();
        if (FAILED(Connection::Get(&connection_))) return FailOpen(pa_strerror(PA_ERR_CONNECTIONREFUSED));
        const AM_MEDIA_TYPE& type = input_.MediaType();
        spec_ = {PA_SAMPLE_S16LE, type.format.Format.nSamplesPerSec, static_cast<std::uint8_t>(type.format.Format.nChannels)};
        // The sizes are set before the stream exists, as Pump reads them on the server's thread.
        // At 48000 Hz stereo a frame is 4 bytes, 60 ms are 11520 bytes and 20 ms are 3840.
        frameBytes_ = pa_frame_size(&spec_);
        mostQueued_ = pa_usec_to_bytes(kMostQueued, &spec_);
        keptAudio_ = pa_usec_to_bytes(kKeptAudio, &spec_);
        standing_.emplace(kStandingWindow, pa_usec_to_bytes(kStandingSlack, &spec_), frameBytes_);
        standing_->Restart(pa_rtclock_now());
        LoopLock lock(connection_->Loop());
        pa_channel_map map;
        pa_channel_map_init_auto(&map, spec_.channels, PA_CHANNEL_MAP_WAVEEX);
        stream_ = pa_stream_new(connection_->Context(), "Playback", &spec_, &map);
        if (stream_ == nullptr) return FailOpen(connection_->LastError());
        pa_stream_set_state_callback(stream_, OnState, this);
        pa_stream_set_write_callback(stream_, OnWrite, this);
        const pa_buffer_attr attr = pulse::PlaybackBufferAttr(spec_);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_playback(stream_, sinkName_.c_str(), &attr, flags, nullptr, nullptr) < 0) {
            // Read before CloseStream, whose calls may change the context's latest error.
            const std::string why = connection_->LastError();
            CloseStream();
            return FailOpen(why);
        }
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) {
                const std::string why = connection_->LastError();
                CloseStream();
                return FailOpen(why);
            }
            // Gives up the loop's lock while asleep, so the server's thread can run OnState, which
            // signals; the state is then read again.
            pa_threaded_mainloop_wait(connection_->Loop());
        }
        // The server asks for audio only while it has room; the pump also feeds it after
        // the ring ran dry, when no request is due.
        pump_ = pa_context_rttime_new(connection_->Context(), pa_rtclock_now() + kPumpInterval, OnPump, this);
        // Set last: the release lets OnReceive, once it sees true, use the frameBytes_ written
        // above.
        open_.store(true, std::memory_order_release);
    }

    // Under the loop's lock.
    void CloseStream() {
        open_.store(false, std::memory_order_release);
        if (pump_ != nullptr) {
            pa_threaded_mainloop_get_api(connection_->Loop())->time_free(pump_);
            pump_ = nullptr;
        }
        if (stream_ == nullptr) return;
        // Cleared before the disconnect, which could otherwise call OnState with a terminated
        // stream and record an ordinary close as a failure.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    void Close() {
        if (connection_) {
            // The lock must end before the reset below, which may drop the last reference to the
            // connection.
            LoopLock lock(connection_->Loop());
            CloseStream();
        }
        connection_.reset();
    }

    HRESULT Cork(bool cork) {
        if (!connection_) return S_OK;
        LoopLock lock(connection_->Loop());
        if (stream_ == nullptr) return S_OK;
        if (pa_operation* operation = pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr)) pa_operation_unref(operation);
        return S_OK;
    }

    // On the server's thread: hand over what the ring holds, as much as the server takes.
    void Pump() {
        if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        const std::size_t queued = ring_.Readable();
        // At 48000 Hz stereo, 15000 queued bytes are over 11520, so 11160 are skipped and the
        // newest 3840 stay.
        if (queued > mostQueued_) ring_.Skip((queued - keptAudio_) / frameBytes_ * frameBytes_);
        const std::size_t writable = pa_stream_writable_size(stream_);
        // This is libpulse's error value; taken as a size it would pass for endless room.
        if (writable == static_cast<std::size_t>(-1)) return;
        std::size_t size = std::min(writable, ring_.Readable()) / frameBytes_ * frameBytes_;
        if (size == 0) return;
        void* buffer = nullptr;
        if (pa_stream_begin_write(stream_, &buffer, &size) < 0 || buffer == nullptr) return;
        // begin_write may have lowered size, so it is cut to whole frames again.
        size = ring_.Read(buffer, size / frameBytes_ * frameBytes_);
        if (size == 0) {
            pa_stream_cancel_write(stream_);
            return;
        }
        // The buffer is libpulse's own, from begin_write, so no free callback is given; offset 0
        // appends to what was written before.
        pa_stream_write(stream_, buffer, size, nullptr, 0, PA_SEEK_RELATIVE);
    }

    // On the server's thread, after the server took what it could.
    void DropStandingQueue() {
        if (stream_ == nullptr || !standing_) return;
        // Measured after Pump, so it sees only what the server left; Observe's result is the
        // number of bytes to drop.
        ring_.Skip(standing_->Observe(ring_.Readable(), pa_rtclock_now()));
    }

    static void OnWrite(pa_stream* /*stream*/, std::size_t /*bytes*/, void* self) {
        auto* filter = static_cast<RendererFilter*>(self);
        filter->Pump();
        filter->DropStandingQueue();
    }

    static void OnPump(pa_mainloop_api* api, pa_time_event* event, const struct timeval* /*when*/, void* self) {
        auto* filter = static_cast<RendererFilter*>(self);
        filter->Pump();
        filter->DropStandingQueue();
        pa_context_rttime_restart(filter->connection_->Context(), event, pa_rtclock_now() + kPumpInterval);
        (void)api;
    }

    static void OnState(pa_stream* stream, void* self) {
        auto* filter = static_cast<RendererFilter*>(self);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        // Only the first failure is kept, so failure_ does not change while the receiving thread
        // may be reading it.
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !filter->failed_.load()) {
            // Read by the receiving thread once failed_ is set; written only here.
            filter->failure_ = pa_strerror(pa_context_errno(pa_stream_get_context(stream)));
            filter->failed_.store(true, std::memory_order_release);
        }
        pa_threaded_mainloop_signal(filter->connection_->Loop(), 0);
    }

    const std::string sinkName_;
    const std::u16string description_;
    InputPin& input_;
    pulse::ByteRing ring_;
    std::shared_ptr<Connection> connection_;
    pa_stream* stream_ = nullptr;
    pa_time_event* pump_ = nullptr;
    pa_sample_spec spec_{};
    // Not 0 before the first opening, as it is a divisor.
    std::size_t frameBytes_ = 4;
    std::size_t mostQueued_ = 0;
    std::size_t keptAudio_ = 0;
    std::optional<pulse::StandingQueue> standing_;
    std::atomic<bool> open_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> reported_{false};
    std::string failure_;
};

}  // namespace

HRESULT CreateRendererFilter(const std::string& sinkName, const std::u16string& description, IBaseFilter** out) {
    if (out == nullptr) return E_POINTER;
    *out = MakeCom<RendererFilter>(sinkName, description);
    // Nothing is connected yet: a missing sink shows at the first pause.
    return S_OK;
}

}  // namespace platform
