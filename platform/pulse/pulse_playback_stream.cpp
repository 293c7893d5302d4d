// A playback stream on one sink. The server asks for audio only while it has room; audio
// that arrives after a request found the ring short wakes the main loop through an
// eventfd, so it goes out at once rather than at the next request. Either way the
// loop's thread only copies.
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/com/local_limits.h"
#include "platform/pulse/pulse_format.h"
#include "platform/pulse/pulse_stream.h"
#include "platform/pulse/pulse_streams.h"

namespace platform::pulse {

namespace {

// How far ahead of its clock the sink is asked to read, in microseconds: at a null
// sink's floor of 0.5 ms the server wakes for our stream alone far more often than
// blocks come (bench/README.md has the figures).
constexpr std::uint32_t kSinkAhead = 2000;

class PulsePlaybackStream : public audio::Stream {
public:
    PulsePlaybackStream(std::shared_ptr<PulseServer> server, audio::PlaybackSource& source)
        : server_(std::move(server)), source_(source) {}

    ~PulsePlaybackStream() override {
        {
            LoopLock lock(server_->Loop());
            Disconnect();
        }
        if (queued_ >= 0) close(queued_);
    }

    Failure Open(const audio::Device& sink, const audio::StreamFormat& format, std::uint32_t latency,
                 std::string* why) {
        LoopLock lock(server_->Loop());
        spec_ = SampleSpecOf(format.samples);
        frameBytes_ = Pulse().frame_size(&spec_);
        const pa_channel_map map = ChannelMapOf(format.speakers);
        stream_ = Pulse().stream_new(server_->Context(), "Playback", &spec_, &map);
        if (stream_ == nullptr) return Fail(why);
        Pulse().stream_set_state_callback(stream_, OnState, this);
        Pulse().stream_set_write_callback(stream_, OnWrite, this);
        // The source hands its audio on in blocks of up to `latency`. With the latency
        // adjusted, the server runs the sink at kSinkAhead = (target - 2 requests) / 2,
        // keeps the stream's queue at the target less that, and starts the stream (again,
        // after it ran dry) once the prebuffer is queued, a request short of the queue at
        // most. A queue of two blocks, prebuffered to a block and half the read-ahead,
        // starts playing with its second block, so that when each block comes the one
        // before still has a block's time to play: the sink never reads it dry. A queue
        // that starts with its first block is read dry whenever another client shares the
        // sink (bench/README.md).
        const std::uint32_t queue = 2 * latency;
        const std::uint32_t prebuffer = latency + kSinkAhead / 2;
        const std::uint32_t request = queue - prebuffer;
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(Pulse().usec_to_bytes(queue + kSinkAhead, &spec_));
        attr.prebuf = static_cast<std::uint32_t>(Pulse().usec_to_bytes(prebuffer, &spec_));
        attr.minreq = static_cast<std::uint32_t>(Pulse().usec_to_bytes(request, &spec_));
        attr.fragsize = static_cast<std::uint32_t>(-1);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
        if (Pulse().stream_connect_playback(stream_, sink.name.c_str(), &attr, flags, nullptr, nullptr) < 0)
            return Fail(why);
        const Failure hr = AwaitStreamReady(*server_, stream_, why);
        if (FAILED(hr)) {
            Disconnect();
            return hr;
        }
        queued_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // The event is this process's own, not the server's: its failure is worded so.
        if (queued_ < 0) {
            const int error = errno;
            *why = "cannot make the event that hands the sound server its audio: " +
                   (IsLocalLimit(error) ? LocalLimitWords(error) : std::string(std::strerror(error)));
            Disconnect();
            return E_FAIL;
        }
        pa_mainloop_api* api = Pulse().threaded_mainloop_get_api(server_->Loop());
        queuedEvent_ = api->io_new(api, queued_, PA_IO_EVENT_INPUT, OnQueued, this);
        ready_ = true;
        return S_OK;
    }

    // Only a server left short of audio is woken: otherwise the audio waits in the ring
    // for the server's next request, which comes before the server runs dry.
    void AudioQueued() override {
        if (!hungry_.exchange(false, std::memory_order_acq_rel)) return;
        const std::uint64_t one = 1;
        // A full counter already wakes the loop; nothing to wait for either way.
        [[maybe_unused]] const ssize_t written = write(queued_, &one, sizeof one);
    }

    void SetRunning(bool running) override { SetStreamRunning(*server_, stream_, running); }

private:
    Failure Fail(std::string* why) {
        *why = "the sound server said: " + server_->LastError();
        Disconnect();
        return E_FAIL;
    }

    // Under the loop's lock.
    void Disconnect() {
        if (queuedEvent_ != nullptr) {
            Pulse().threaded_mainloop_get_api(server_->Loop())->io_free(queuedEvent_);
            queuedEvent_ = nullptr;
        }
        if (stream_ == nullptr) return;
        Pulse().stream_set_state_callback(stream_, nullptr, nullptr);
        Pulse().stream_set_write_callback(stream_, nullptr, nullptr);
        Pulse().stream_disconnect(stream_);
        Pulse().stream_unref(stream_);
        stream_ = nullptr;
    }

    // On the loop's thread: hand over as much as the server takes (`size`, its writable
    // size). A stream that failed or ended is no longer ready_: OnState says so.
    void Pump(std::size_t size) {
        if (!ready_) return;
        if (size == static_cast<std::size_t>(-1) || size < frameBytes_) {
            source_.Take(nullptr, 0);
            return;
        }
        void* buffer = nullptr;
        if (Pulse().stream_begin_write(stream_, &buffer, &size) < 0 || buffer == nullptr) return;
        const std::size_t given = source_.Take(buffer, size / frameBytes_ * frameBytes_);
        // Asked for more than the ring held: the next audio to arrive goes out at once.
        hungry_.store(given < size / frameBytes_ * frameBytes_, std::memory_order_release);
        if (given == 0) {
            Pulse().stream_cancel_write(stream_);
            return;
        }
        Pulse().stream_write(stream_, buffer, given, nullptr, 0, PA_SEEK_RELATIVE);
    }

    // Each call into the library costs a system call (it checks the process id against a
    // fork), and this runs hundreds of times a second: the writable size comes with the
    // request.
    static void OnWrite(pa_stream* /*stream*/, std::size_t bytes, void* self) {
        static_cast<PulsePlaybackStream*>(self)->Pump(bytes);
    }

    static void OnQueued(pa_mainloop_api* /*api*/, pa_io_event* /*event*/, int fd, pa_io_event_flags_t /*flags*/,
                         void* self) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
        auto* playback = static_cast<PulsePlaybackStream*>(self);
        playback->Pump(Pulse().stream_writable_size(playback->stream_));
    }

    static void OnState(pa_stream* stream, void* self) {
        auto* playback = static_cast<PulsePlaybackStream*>(self);
        NoteStreamState(*playback->server_, stream, &playback->ready_, playback->source_);
    }

    const std::shared_ptr<PulseServer> server_;
    audio::PlaybackSource& source_;
    pa_stream* stream_ = nullptr;
    int queued_ = -1;  // eventfd: audio queued
    std::atomic<bool> hungry_{true};
    pa_io_event* queuedEvent_ = nullptr;
    pa_sample_spec spec_{};
    std::size_t frameBytes_ = 1;
    bool ready_ = false;  // on the loop's thread, or under its lock
};

}  // namespace

Failure OpenPulsePlayback(std::shared_ptr<PulseServer> server, const audio::Device& sink,
                          const audio::StreamFormat& format, std::uint32_t latency, audio::PlaybackSource& source,
                          std::unique_ptr<audio::Stream>* stream, std::string* why) {
    return audio::OpenInto(std::make_unique<PulsePlaybackStream>(std::move(server), source), stream, sink, format,
                           latency, why);
}

}  // namespace platform::pulse
