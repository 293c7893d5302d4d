// A capture stream on one PCM. Its thread waits on the PCM's descriptors, reads what the
// device captured and hands it to the capture filter, and does nothing else.
//
// ALSA keeps what is not read yet in the device's buffer, so a capture with no room
// leaves it there. When that buffer overflows (the program was held up) or the device
// is suspended, the device stops; its status says when, and how much it held unread
// then. Restarting it, the hole is that much plus the time until it runs again, by the
// same clock, and goes to the filter as silence of that length.
#include <algorithm>
#include <cerrno>

#include "platform/alsa/alsa_stream.h"
#include "platform/alsa/alsa_streams.h"

namespace platform::alsa {

namespace {

// How often the device hands over audio at most, and what it holds: enough for a
// program held up for half a second to lose nothing.
constexpr std::uint32_t kLeastPeriod = 5000;
constexpr std::uint32_t kBuffer = 500000;
// How often a capture with no room looks again, in milliseconds; and one whose PCM
// gives nothing: a plugin's PCM whose source went away (ALSA's PulseAudio plugin's) may
// never wake its poll, and says so only when asked.
constexpr int kRoomLook = 5;
constexpr int kStateLook = 100;

class AlsaCaptureStream : public AlsaStream {
public:
    AlsaCaptureStream(std::shared_ptr<AlsaServer> server, audio::CaptureTarget& target)
        : AlsaStream(std::move(server), [&target](std::string_view why) { target.StreamFailed(why); }),
          target_(target) {}

    ~AlsaCaptureStream() override { StopThread(); }

    Failure Open(const audio::Device& source, const wavfile::WavFormat& samples, std::uint32_t fragment,
                 std::string* why) {
        name_ = source.name;
        if (const Failure opened =
                pcm_.Open(source.name, SND_PCM_STREAM_CAPTURE, samples, std::max(fragment, kLeastPeriod), kBuffer, why);
            opened.Failed())
            return opened;
        frameBytes_ = pcm_.FrameBytes();
        return StartThread("to record from \"" + name_ + "\"", 0);
    }

private:
    void Run() override {
        bool started = false;
        while (!Quitting()) {
            const bool wanted = Wanted();
            if (Failed()) {
                pcm_.Wait(-1, false);
            } else if (wanted != started) {
                started = wanted;
                if (started) {
                    Start();
                } else {
                    Alsa().pcm_drop(pcm_.Pcm());
                }
            } else if (!started) {
                pcm_.Wait(-1, false);
            } else {
                Read();
            }
        }
        Alsa().pcm_drop(pcm_.Pcm());
    }

    void Start() {
        Alsa().pcm_drop(pcm_.Pcm());
        const int prepared = Alsa().pcm_prepare(pcm_.Pcm());
        const int result = prepared < 0 ? prepared : Alsa().pcm_start(pcm_.Pcm());
        if (result < 0) Fail(result);
    }

    void Read() {
        const std::size_t room = target_.Room();
        if (room < frameBytes_) {
            pcm_.Wait(kRoomLook, false);
            return;
        }
        const snd_pcm_sframes_t avail = Alsa().pcm_avail_update(pcm_.Pcm());
        if (avail < 0) {
            Recover(static_cast<int>(avail));
            return;
        }
        if (avail == 0) {
            pcm_.Wait(kStateLook, true);
            return;
        }
        const auto frames = static_cast<snd_pcm_uframes_t>(
            std::min<std::size_t>({static_cast<std::size_t>(avail), room / frameBytes_, chunk_.size() / frameBytes_}));
        const snd_pcm_sframes_t read = Alsa().pcm_readi(pcm_.Pcm(), chunk_.data(), frames);
        if (read == -EAGAIN) return;
        if (read < 0) {
            Recover(static_cast<int>(read));
            return;
        }
        target_.Store(chunk_.data(), static_cast<std::size_t>(read) * frameBytes_);
    }

    // An overrun or a suspension: the device runs again, and the filter has the hole.
    void Recover(int error) {
        if (error != -EPIPE && error != -ESTRPIPE) {
            Fail(error);
            return;
        }
        const AlsaPcm::Trigger lost = pcm_.LastTrigger();
        if (error == -ESTRPIPE) {
            int resumed = -EAGAIN;
            while (!Quitting() && (resumed = Alsa().pcm_resume(pcm_.Pcm())) == -EAGAIN) pcm_.Wait(100, false);
            if (Quitting()) return;
            // A device that cannot resume where it was starts again.
            if (resumed == 0) {
                NoteHole(lost, pcm_.LastTrigger().at);
                return;
            }
        }
        const int prepared = Alsa().pcm_prepare(pcm_.Pcm());
        const int result = prepared < 0 ? prepared : Alsa().pcm_start(pcm_.Pcm());
        if (result < 0) {
            Fail(result);
            return;
        }
        NoteHole(lost, pcm_.LastTrigger().at);
    }

    void NoteHole(const AlsaPcm::Trigger& lost, std::chrono::nanoseconds restarted) {
        const auto gap = std::max(restarted - lost.at, std::chrono::nanoseconds::zero());
        const std::uint64_t frames = lost.held + static_cast<std::uint64_t>(gap.count()) * pcm_.Rate() / 1000000000;
        if (frames > 0) target_.Store(nullptr, frames * frameBytes_);
    }

    audio::CaptureTarget& target_;
    std::size_t frameBytes_ = 1;
};

}  // namespace

Failure OpenAlsaCapture(std::shared_ptr<AlsaServer> server, const audio::Device& source,
                        const wavfile::WavFormat& samples, std::uint32_t fragment, audio::CaptureTarget& target,
                        std::unique_ptr<audio::Stream>* stream, std::string* why) {
    return audio::OpenInto(std::make_unique<AlsaCaptureStream>(std::move(server), target), stream, source, samples,
                           fragment, why);
}

}  // namespace platform::alsa
