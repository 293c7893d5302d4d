// A record stream on one source. Its read callback, on the main loop's thread, hands
// what the server posted to the capture filter and returns.
//
// The server keeps what a stopped or slow client has not read yet, and says where its
// stream has a hole. What it does not say is how long its source was suspended: no
// audio is made meanwhile, and the stream's own clock stands still. The time between
// the two notices of a suspension that began while the stream ran is that hole. It goes
// where the stream stands when the source resumes: a source that buffers (a remapped
// one) may still hand over audio from before the suspension after that, so the silence
// can come a little early, but what follows keeps its time.
#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/pulse/pulse_format.h"
#include "platform/pulse/pulse_stream.h"
#include "platform/pulse/pulse_streams.h"

namespace platform::pulse {

namespace {

class PulseCaptureStream : public audio::Stream {
public:
    PulseCaptureStream(std::shared_ptr<PulseServer> server, audio::CaptureTarget& target)
        : server_(std::move(server)), target_(target) {}

    ~PulseCaptureStream() override {
        LoopLock lock(server_->Loop());
        Disconnect();
    }

    Failure Open(const audio::Device& source, const wavfile::WavFormat& samples, std::uint32_t fragment,
                 std::string* why) {
        LoopLock lock(server_->Loop());
        const pa_sample_spec spec = SampleSpecOf(samples);
        // The source's own map: the server hands its channels over as they are.
        const pa_channel_map map = ChannelMapOf(source.serverPositions);
        stream_ = Pulse().stream_new(server_->Context(), "Capture", &spec, &map);
        if (stream_ == nullptr) return Fail(why);
        Pulse().stream_set_state_callback(stream_, OnState, this);
        Pulse().stream_set_read_callback(stream_, OnRead, this);
        Pulse().stream_set_suspended_callback(stream_, OnSuspended, this);
        frameBytes_ = Pulse().frame_size(&spec);
        rate_ = spec.rate;
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(Pulse().usec_to_bytes(fragment, &spec));
        // DONT_MOVE: a source that goes away ends the recording rather than silently
        // switching it to another microphone.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                                          PA_STREAM_DONT_MOVE | PA_STREAM_NO_REMIX_CHANNELS);
        if (Pulse().stream_connect_record(stream_, source.name.c_str(), &attr, flags) < 0) return Fail(why);
        const Failure hr = AwaitStreamReady(*server_, stream_, why);
        if (FAILED(hr)) {
            Disconnect();
            return hr;
        }
        ready_ = true;
        return S_OK;
    }

    void SetRunning(bool running) override {
        {
            LoopLock lock(server_->Loop());
            running_ = running;
            suspendedSince_.reset();
        }
        SetStreamRunning(*server_, stream_, running);
    }

private:
    Failure Fail(std::string* why) {
        *why = "the sound server said: " + server_->LastError();
        Disconnect();
        return E_FAIL;
    }

    // Under the loop's lock.
    void Disconnect() {
        if (stream_ == nullptr) return;
        Pulse().stream_set_state_callback(stream_, nullptr, nullptr);
        Pulse().stream_set_read_callback(stream_, nullptr, nullptr);
        Pulse().stream_set_suspended_callback(stream_, nullptr, nullptr);
        Pulse().stream_disconnect(stream_);
        Pulse().stream_unref(stream_);
        stream_ = nullptr;
    }

    // `bytes` is all that is readable: each peek hands over one piece of it, or a hole
    // as null data (silence). Nothing else is asked of the library, since each of its
    // calls costs a system call (it checks the process id against a fork) and this runs
    // hundreds of times a second. A piece the capture has no room for stays with the
    // server, which keeps what its client has not read (seconds of it, after the
    // program was stopped), until the next call finds room.
    static void OnRead(pa_stream* stream, std::size_t bytes, void* self) {
        auto* capture = static_cast<PulseCaptureStream*>(self);
        while (bytes > 0) {
            const void* data = nullptr;
            std::size_t size = 0;
            if (Pulse().stream_peek(stream, &data, &size) != 0 || size == 0) return;
            if (data != nullptr && size > capture->target_.Room()) return;
            capture->target_.Store(data, size);
            Pulse().stream_drop(stream);
            bytes -= std::min(bytes, size);
        }
    }

    // A source suspended before the stream ran is only waited for: a recording starts
    // when its source does.
    static void OnSuspended(pa_stream* stream, void* self) {
        auto* capture = static_cast<PulseCaptureStream*>(self);
        const auto now = std::chrono::steady_clock::now();
        if (Pulse().stream_is_suspended(stream) == 1) {
            if (capture->running_) capture->suspendedSince_ = now;
            return;
        }
        if (!capture->suspendedSince_ || !capture->running_) return;
        const auto suspended = std::chrono::duration_cast<std::chrono::microseconds>(now - *capture->suspendedSince_);
        capture->suspendedSince_.reset();
        const auto frames = static_cast<std::uint64_t>(suspended.count() * std::int64_t{capture->rate_} / 1000000);
        if (frames > 0) capture->target_.Store(nullptr, frames * capture->frameBytes_);
    }

    static void OnState(pa_stream* stream, void* self) {
        auto* capture = static_cast<PulseCaptureStream*>(self);
        NoteStreamState(*capture->server_, stream, &capture->ready_, capture->target_);
    }

    const std::shared_ptr<PulseServer> server_;
    audio::CaptureTarget& target_;
    pa_stream* stream_ = nullptr;
    std::size_t frameBytes_ = 1;
    std::uint32_t rate_ = 48000;
    // On the loop's thread, or under its lock.
    bool ready_ = false;
    bool running_ = false;
    std::optional<std::chrono::steady_clock::time_point> suspendedSince_;
};

}  // namespace

Failure OpenPulseCapture(std::shared_ptr<PulseServer> server, const audio::Device& source,
                         const wavfile::WavFormat& samples, std::uint32_t fragment, audio::CaptureTarget& target,
                         std::unique_ptr<audio::Stream>* stream, std::string* why) {
    return audio::OpenInto(std::make_unique<PulseCaptureStream>(std::move(server), target), stream, source, samples,
                           fragment, why);
}

}  // namespace platform::pulse
