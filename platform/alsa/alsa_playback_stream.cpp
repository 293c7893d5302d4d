// A playback stream on one PCM. Its thread waits on the PCM's descriptors and, each
// time the device has room, writes what the renderer has queued. Where that is less
// than the device needs to go on, silence fills up to a period: a device that runs
// dry stops and starts again later, a longer break than the silence. A period rather
// than two is 3 ms off micmonitor's round trip through ALSA's PulseAudio plugin with no
// more breaks (bench/README.md).
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/alsa/alsa_stream.h"
#include "platform/alsa/alsa_streams.h"

namespace platform::alsa {

namespace {

constexpr std::uint32_t kLeastPeriod = 5000;
constexpr std::uint32_t kPeriodsQueued = 4;

class AlsaPlaybackStream : public AlsaStream {
public:
    AlsaPlaybackStream(std::shared_ptr<AlsaServer> server, audio::PlaybackSource& source)
        : AlsaStream(std::move(server), [&source](std::string_view why) { source.StreamFailed(why); }),
          source_(source) {}

    ~AlsaPlaybackStream() override { StopThread(); }

    Failure Open(const audio::Device& sink, const audio::StreamFormat& format, std::uint32_t latency,
                 std::string* why) {
        name_ = sink.name;
        const std::uint32_t period = std::max(latency, kLeastPeriod);
        if (const Failure opened =
                pcm_.Open(sink.name, SND_PCM_STREAM_PLAYBACK, format.samples, period, period * kPeriodsQueued, why);
            opened.Failed())
            return opened;
        frameBytes_ = pcm_.FrameBytes();
        silence_ = format.samples.containerBits == 8 ? 0x80 : 0;
        return StartThread("to play on \"" + name_ + "\"", silence_);
    }

    void AudioQueued() override { pcm_.Wake(); }

private:
    void Run() override {
        bool started = false;
        while (!Quitting()) {
            const bool wanted = Wanted();
            if (Failed() || (!wanted && !started)) {
                pcm_.Wait(-1, false);
            } else if (!wanted) {
                started = false;
                Alsa().pcm_drop(pcm_.Pcm());
            } else {
                if (!started) {
                    started = true;
                    const int prepared = Alsa().pcm_prepare(pcm_.Pcm());
                    if (prepared < 0) Fail(prepared);
                }
                Write();
            }
        }
        Alsa().pcm_drop(pcm_.Pcm());
    }

    void Write() {
        snd_pcm_sframes_t avail = Alsa().pcm_avail_update(pcm_.Pcm());
        if (avail == -EPIPE) {
            // Ran dry: it starts again with what comes next.
            const int prepared = Alsa().pcm_prepare(pcm_.Pcm());
            if (prepared < 0) Fail(prepared);
            return;
        }
        if (avail < 0) {
            Fail(static_cast<int>(avail));
            return;
        }
        const auto free = std::min<std::size_t>(static_cast<std::size_t>(avail), pcm_.BufferFrames());
        const std::size_t queued = pcm_.BufferFrames() - free;
        const std::size_t given = source_.Take(chunk_.data(), free * frameBytes_) / frameBytes_;
        // Silence only where the device would otherwise run dry.
        const std::size_t least = std::min<std::size_t>(pcm_.PeriodFrames(), free + queued);
        std::size_t frames = given;
        if (queued + given < least) {
            std::memset(chunk_.data() + given * frameBytes_, silence_, (least - queued - given) * frameBytes_);
            frames = least - queued;
        }
        if (frames == 0) {
            // The device has room but nothing waits: its descriptors would say so at
            // once, again and again. Until the renderer queues audio, or until the
            // device holds only what keeps it going.
            const std::size_t spare = queued > least ? queued - least : 0;
            pcm_.Wait(static_cast<int>(std::max<std::size_t>(1, spare * 1000 / pcm_.Rate())), false);
            return;
        }
        const snd_pcm_sframes_t written = Alsa().pcm_writei(pcm_.Pcm(), chunk_.data(), frames);
        if (written == -EAGAIN) {
            pcm_.Wait(-1, true);
            return;
        }
        if (written == -EPIPE) {
            const int prepared = Alsa().pcm_prepare(pcm_.Pcm());
            if (prepared < 0) Fail(prepared);
            return;
        }
        if (written < 0) {
            Fail(static_cast<int>(written));
            return;
        }
        if (Alsa().pcm_state(pcm_.Pcm()) == SND_PCM_STATE_PREPARED) {
            if (const int started = Alsa().pcm_start(pcm_.Pcm()); started < 0) Fail(started);
        }
        if (static_cast<std::size_t>(written) == free) return;
        pcm_.Wait(-1, true);
    }

    audio::PlaybackSource& source_;
    std::size_t frameBytes_ = 1;
    std::uint8_t silence_ = 0;
};

}  // namespace

Failure OpenAlsaPlayback(std::shared_ptr<AlsaServer> server, const audio::Device& sink,
                         const audio::StreamFormat& format, std::uint32_t latency, audio::PlaybackSource& source,
                         std::unique_ptr<audio::Stream>* stream, std::string* why) {
    return audio::OpenInto(std::make_unique<AlsaPlaybackStream>(std::move(server), source), stream, sink, format,
                           latency, why);
}

}  // namespace platform::alsa
