/*
 * Records from a PulseAudio source and delivers it downstream as 16-bit PCM. OnRead, on the server
 * connection's thread, copies audio into ring_ and bumps wakeups_; DeliverLoop, on the filter's
 * own thread, sleeps on that counter and cuts the ring's content into samples for the output pin.
 * Pausing from stopped opens the stream corked, running uncorks it, and stopping closes it after
 * the ring is drained. A stream that fails sets failed_, which the delivery thread turns into an
 * error text and an EC_ERRORABORT event.
 */
#include "platform/pulse/capture_filter.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/com/error_text.h"
#include "platform/com/utf.h"
#include "platform/graph/filter_base.h"
#include "platform/pulse/byte_ring.h"
#include "platform/pulse/connection.h"

namespace platform {

namespace {

using pulse::Connection;
using pulse::LoopLock;

HRESULT DeviceLostStatus() { return HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST); }

// Fragments for consumers in no hurry (a file): ten wake-ups a second along the whole
// chain instead of a hundred, still far within the second a recording file may lag.
constexpr pa_usec_t kRelaxedFragment = 100 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kShortestFragment = 2 * PA_USEC_PER_MSEC;

// std::atomic::wait spins through a dozen sched_yield calls before it sleeps, on every
// fragment; the futex underneath sleeps at once, and waking it never blocks the
// server's thread.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// The kernel compares the word with `seen` before sleeping and returns at once if they differ. It
// may also return early for a signal, so the caller has to look at its conditions again.
void SleepWhile(const std::atomic<std::uint32_t>& word, std::uint32_t seen) {
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

// Waking one is enough: the delivery thread is the only sleeper.
void WakeSleeper(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The fragment length that the filters fed by the capture can wait for.
pa_usec_t FragmentFor(REFERENCE_TIME deadline) {
    // A deadline counts 100 ns units, so dividing by 10 gives microseconds: 200000 becomes 20 ms.
    // Zero or a negative deadline is raised to 2 ms, and 5000000 (500 ms) is cut to 100 ms.
    if (deadline == FilterBase::kNoDeadline) return kRelaxedFragment;
    return std::clamp(static_cast<pa_usec_t>(std::max<REFERENCE_TIME>(deadline, 0) / 10), kShortestFragment,
                      kRelaxedFragment);
}

class CaptureFilter : public FilterBase {
public:
    // The ring's size is read from the member source_, since the parameter has been moved from by
    // then; source_ therefore has to stay declared before ring_. Stereo at 48000 Hz takes 768000
    // bytes.
    CaptureFilter(pulse::DeviceInfo source, std::u16string description)
        : source_(std::move(source)),
          description_(std::move(description)),
          capture_(AddOutputPin(u"Capture")),
          // Four seconds: far more than the delivery thread ever falls behind.
          ring_(4u * source_.sampleFormat.rate * 2u * source_.sampleFormat.channels) {}

    ~CaptureFilter() override { Close(); }

protected:
    // The single type offered has to match StreamFormat, because DeliverLoop passes the bytes on
    // unconverted.
    std::vector<AM_MEDIA_TYPE> OfferedTypes(const OutputPin& /*pin*/) override {
        return {PcmMediaType(source_.sampleFormat.rate, source_.sampleFormat.channels, 16)};
    }

    // From running, the stream is kept and only corked, so going on needs no new connection. From
    // stopped, it is opened.
    HRESULT OnPause(FILTER_STATE from) override {
        if (from == State_Running) return Cork(true);
        return Open();
    }

    HRESULT OnRun() override { return Cork(false); }

    void OnStop() override { Close(); }

private:
    // Rate and channels are the source's, but samples are always 16-bit; the server converts.
    pa_sample_spec StreamFormat() const {
        return {PA_SAMPLE_S16LE, source_.sampleFormat.rate, source_.sampleFormat.channels};
    }
    std::size_t FrameBytes() const { return 2u * source_.sampleFormat.channels; }

    HRESULT Fail(const std::string& what, const std::string& why) {
        SetErrorTextUtf8(DeviceLostStatus(),
                         what + " \"" + ToUtf8(description_) + "\": the sound server said: " + why + ".");
        return DeviceLostStatus();
    }

    HRESULT Open() {
        // Ends any earlier delivery thread first, so the ring and the counters below are reset
        // while nobody else uses them.
        Close();
        HRESULT hr = Connection::Get(&connection_);
        if (FAILED(hr)) return hr;
        ring_.Clear();
        fragment_ = FragmentFor(DownstreamDeadline());
        // Whole frames, and at least one: DeliverLoop takes up to this many bytes at a time and
        // must not split a frame.
        fragmentBytes_ =
            std::max(FrameBytes(), pa_usec_to_bytes(fragment_, &source_.sampleFormat) / FrameBytes() * FrameBytes());
        framesDelivered_ = 0;
        failed_.store(false);
        stopping_.store(false);
        {
            LoopLock lock(connection_->Loop());
            const pa_sample_spec sampleFormat = StreamFormat();
            // The source's own channel map is used if its channel count fits the format; otherwise
            // the default layout for that count is.
            pa_channel_map map = source_.channels;
            if (!pa_channel_map_compatible(&map, &sampleFormat))
                pa_channel_map_init_auto(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT);
            stream_ = pa_stream_new(connection_->Context(), "Capture", &sampleFormat, &map);
            if (stream_ == nullptr) return Fail("Cannot record from", connection_->LastError());
            // Set before connecting, so that no state change goes unsignalled to the wait below.
            pa_stream_set_state_callback(stream_, OnState, this);
            pa_stream_set_read_callback(stream_, OnRead, this);
            const pa_buffer_attr attr = pulse::RecordBufferAttr(sampleFormat, fragment_);
            // DONT_MOVE: a source that goes away ends the recording rather than
            // silently switching it to another microphone.
            const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                                              PA_STREAM_DONT_MOVE | PA_STREAM_NO_REMIX_CHANNELS);
            if (pa_stream_connect_record(stream_, source_.name.c_str(), &attr, flags) < 0)
                return CloseWith(Fail("Cannot record from", connection_->LastError()));
            // The state is checked before each wait, which gives up the lock while it sleeps;
            // OnState signals it. Fail is evaluated before CloseWith runs, so the error is read
            // before the disconnect.
            for (;;) {
                const pa_stream_state_t state = pa_stream_get_state(stream_);
                if (state == PA_STREAM_READY) break;
                if (!PA_STREAM_IS_GOOD(state)) return CloseWith(Fail("Cannot record from", connection_->LastError()));
                pa_threaded_mainloop_wait(connection_->Loop());
            }
        }
        // Started only once the stream is ready, so the failures above leave no thread to join.
        thread_ = std::jthread([this] { DeliverLoop(); });
        return S_OK;
    }

    // Needs the loop's lock and a stream. The callbacks go first, or the disconnect would reach
    // OnState as a termination and look like a lost device. `hr` is passed through so that callers
    // can close and return in one statement.
    HRESULT CloseWith(HRESULT hr) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        return hr;
    }

    // Disconnects the stream, then lets the thread deliver what is left in the ring.
    void Close() {
        // The order matters: with the stream gone nothing more enters the ring, the thread can
        // then empty it and end, and the connection goes last because the stream's callbacks and
        // lock need its loop. The lock is released before the join.
        if (stream_ != nullptr) {
            LoopLock lock(connection_->Loop());
            CloseWith(S_OK);
        }
        if (thread_.joinable()) {
            // Set before the wake-up; the other way round, the thread could wake, find nothing to
            // do and sleep again for good.
            stopping_.store(true);
            Wake();
            thread_.join();
        }
        connection_.reset();
    }

    // Does not wait for the server to carry it out; dropping the operation's reference does not
    // cancel it. Without a stream it does nothing and succeeds.
    HRESULT Cork(bool cork) {
        if (stream_ == nullptr) return S_OK;
        LoopLock lock(connection_->Loop());
        if (pa_operation* operation = pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr))
            pa_operation_unref(operation);
        return S_OK;
    }

    void Wake() {
        // The changed count is what keeps a wake-up from being lost when it comes just before the
        // thread goes to sleep.
        wakeups_.fetch_add(1, std::memory_order_release);
        WakeSleeper(wakeups_);
    }

    // On the server's thread: copy and go. A hole in the stream becomes silence of
    // its length, so the timeline stays whole. The server hands over what its source
    // posts, as often as every few milliseconds whatever fragment was asked for; the
    // deliverer is woken only once a fragment is there.
    static void OnRead(pa_stream* stream, std::size_t /*bytes*/, void* self) {
        auto* filter = static_cast<CaptureFilter*>(self);
        const void* data = nullptr;
        std::size_t size = 0;
        // A peek gives a null pointer with a size for a hole, and size 0 when nothing is there, in
        // which case pa_stream_drop must not be called. Each piece has to be dropped before the
        // next can be peeked.
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &size) == 0 && size > 0) {
            const std::size_t stored = filter->ring_.Write(data, size);
            if (stored < size) filter->overflowBytes_.fetch_add(size - stored, std::memory_order_relaxed);
            pa_stream_drop(stream);
        }
        if (filter->ring_.Readable() >= filter->fragmentBytes_) filter->Wake();
    }

    static void OnState(pa_stream* stream, void* self) {
        auto* filter = static_cast<CaptureFilter*>(self);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            // Stored before failed_, so the delivery thread finds the error in place once it sees
            // the flag.
            filter->serverError_.store(pa_context_errno(pa_stream_get_context(stream)));
            filter->failed_.store(true);
            filter->Wake();
        }
        pa_threaded_mainloop_signal(filter->connection_->Loop(), 0);
    }

    void DeliverLoop() {
        bool reported = false;
        for (;;) {
            // Read before the ring and the flags: anything that happens after this changes the
            // count, and SleepWhile then returns at once.
            const std::uint32_t seen = wakeups_.load(std::memory_order_acquire);
            const std::size_t ready = ring_.Readable() / FrameBytes() * FrameBytes();
            if (ready > 0) {
                MediaSample sample;
                // With 4-byte frames, a fragment of 1920 bytes and 5000 waiting, samples of 1920,
                // 1920 and 1160 bytes go out, at positions 0, 480 and 960.
                sample.data.resize(std::min(ready, fragmentBytes_));
                ring_.Read(sample.data.data(), sample.data.size());
                sample.position = framesDelivered_;
                framesDelivered_ += static_cast<LONGLONG>(sample.data.size() / FrameBytes());
                capture_.Deliver(sample);
                // The flags are looked at only once no whole frame is left, so audio recorded
                // before a failure or a stop is still delivered.
                continue;
            }
            // Reported once, and not while closing. The thread then sleeps on until Close stops
            // it.
            if (failed_.load() && !reported && !stopping_.load()) {
                reported = true;
                Fail("The recording from", pa_strerror(serverError_.load()));
                PostEvent(EC_ERRORABORT, DeviceLostStatus());
            }
            if (stopping_.load()) return;
            SleepWhile(wakeups_, seen);
        }
    }

    const pulse::DeviceInfo source_;
    const std::u16string description_;
    OutputPin& capture_;
    pulse::ByteRing ring_;
    std::shared_ptr<Connection> connection_;
    pa_stream* stream_ = nullptr;
    std::jthread thread_;
    // Both a counter and the futex word; only a change in it matters, never its value.
    std::atomic<std::uint32_t> wakeups_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int> serverError_{0};
    std::atomic<std::size_t> overflowBytes_{0};
    pa_usec_t fragment_ = kRelaxedFragment;
    std::size_t fragmentBytes_ = 0;
    // Set by Open before the thread starts and then used by that thread alone, so it needs no
    // atomic.
    LONGLONG framesDelivered_ = 0;
};

}  // namespace

// Looks the source up now for its format and channel map, but opens no stream; that waits for the
// first pause. On failure *out stays null.
HRESULT CreateCaptureFilter(const std::string& sourceName, const std::u16string& description, IBaseFilter** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    std::shared_ptr<Connection> connection;
    HRESULT hr = Connection::Get(&connection);
    if (FAILED(hr)) return hr;
    pulse::DeviceInfo source;
    hr = connection->FindSource(sourceName, &source);
    if (FAILED(hr)) return hr;
    // S_FALSE counts as success for FAILED, so a missing source needs this test of its own.
    if (hr == S_FALSE) {
        SetErrorTextUtf8(DeviceLostStatus(), "The microphone \"" + ToUtf8(description) + "\" is no longer there.");
        return DeviceLostStatus();
    }
    *out = MakeCom<CaptureFilter>(std::move(source), description);
    return S_OK;
}

}  // namespace platform
