// A capture stream on one PCM. Its thread waits on the PCM's descriptors, reads what the
// device captured and hands it to the capture filter, and does nothing else.
//
// ALSA keeps what is not read yet in the device's buffer, so a capture with no room
// leaves it there. When that buffer overflows (the program was held up) or the device
// is suspended, the device stops; a sound card's status says when, and how much it held
// unread then. Restarting it, the hole is that much plus the time until it runs again,
// by the same clock, and goes to the filter as silence of that length. A suspended
// device starts again too once it resumes: the silence that stands in for a long
// suspension begins where the audio read stopped, so what the device held from before
// could only come after it, out of place. A plugin's PCM may keep the time of its
// start through a stop: the hole is then the time since the device was last seen
// running, less what of that was read.
//
// A device that stands still without a word (a PCM of ALSA's PulseAudio plugin whose
// server stalled, which keeps the audio and hands it over later, or whose source was
// suspended, which loses it) is judged once it has run again for a while: what it
// captured since it was last seen, against the time that passed. What falls short is
// silence of that length, there.
#include <algorithm>
#include <cerrno>
#include <limits>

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
// How often a suspended device is asked to resume: each look is that much more lost.
constexpr int kResumeLook = 10;
// A device that gave nothing for this long stood still; how long it must run again
// before what it kept is known, and the least shortfall that is a loss rather than
// the plugin's own unevenness.
constexpr std::chrono::milliseconds kStandstill{150};
constexpr std::chrono::milliseconds kJudgedAfter{300};
constexpr std::chrono::milliseconds kLeastShortfall{40};
// Before its first audio a plugin's PCM waits for its server to link it.
constexpr std::chrono::milliseconds kLeastShortfallAtFirst{500};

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
        if (result < 0) {
            Fail(result);
            return;
        }
        Started(pcm_.LastTrigger().at);
    }

    // The device runs from `at` on, empty.
    void Started(std::chrono::nanoseconds at) {
        startedAt_ = at;
        still_ = false;
        flowing_ = false;
        accounted_ = 0;
        lastAudio_ = at;
        lags_ = {};
        Seen(at, 0);
    }
    void Seen(std::chrono::nanoseconds at, snd_pcm_uframes_t avail) {
        seenAt_ = at;
        seenAvail_ = avail;
        readSinceSeen_ = 0;
    }

    // A PCM whose descriptors say nothing more, or an error: its state says whether it
    // stopped (a plugin's never says so through its position).
    void LookAtState() {
        switch (Alsa().pcm_state(pcm_.Pcm())) {
            case SND_PCM_STATE_XRUN:
                Recover(-EPIPE);
                break;
            case SND_PCM_STATE_SUSPENDED:
                Recover(-ESTRPIPE);
                break;
            case SND_PCM_STATE_DISCONNECTED:
                Fail(-ENODEV);
                break;
            default:
                break;
        }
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
        const std::chrono::nanoseconds seen = AlsaPcm::Now();
        if (avail > 0) Advanced(seen, static_cast<snd_pcm_uframes_t>(avail));
        if (avail == 0) {
            // A PCM whose descriptors woke the thread with nothing to read (ALSA's
            // PulseAudio plugin until its stream's first audio, a second on a busy server)
            // does so again at once, and took a core meanwhile: it is looked at again a
            // period later.
            if (stirredEmpty_) pcm_.Wait(static_cast<int>(std::max<std::uint64_t>(1, PeriodMilliseconds())), false);
            pcm_.Wait(kStateLook, true);
            stirredEmpty_ = pcm_.Stirred();
            LookAtState();
            return;
        }
        stirredEmpty_ = false;
        const auto frames = static_cast<snd_pcm_uframes_t>(
            std::min<std::size_t>({static_cast<std::size_t>(avail), room / frameBytes_, chunk_.size() / frameBytes_}));
        const snd_pcm_sframes_t read = Alsa().pcm_readi(pcm_.Pcm(), chunk_.data(), frames);
        if (read == -EAGAIN) return;
        if (read < 0) {
            Recover(static_cast<int>(read));
            return;
        }
        // Running then, as the read says: a plugin's suspended PCM still tells its position.
        Seen(seen, static_cast<snd_pcm_uframes_t>(avail));
        readSinceSeen_ = static_cast<snd_pcm_uframes_t>(read);
        accounted_ += read;
        target_.Store(chunk_.data(), static_cast<std::size_t>(read) * frameBytes_);
    }

    // The device has audio at `now`, `avail` of it not read yet. Its lag is how far what
    // it captured since it started (and the silence given for what it lost) is behind
    // the time that passed; it comes in the plugin's fragments, so the least lag over a
    // while is the one, and a lag of the last second or two keeps a sound card's drift
    // out. After a standstill the least lag over a while of running again, beyond the
    // lag before it, was lost. Before its first audio nothing was read yet: the time
    // until then, beyond what a plugin takes to start, goes first, at once.
    void Advanced(std::chrono::nanoseconds now, snd_pcm_uframes_t avail) {
        const std::int64_t lag = Frames(now - startedAt_) - accounted_ - static_cast<std::int64_t>(avail);
        const bool standstill = now - lastAudio_ >= kStandstill;
        lastAudio_ = now;
        if (!flowing_) {
            flowing_ = true;
            if (lag >= Frames(kLeastShortfallAtFirst)) Lost(lag);
            lags_ = {};
            return;
        }
        if (!still_ && standstill) {
            still_ = true;
            judgeAt_ = now + kJudgedAfter;
            lagAfter_ = std::numeric_limits<std::int64_t>::max();
        }
        if (!still_) {
            lags_.Note(now, lag);
            return;
        }
        lagAfter_ = std::min(lagAfter_, lag);
        if (now < judgeAt_) return;
        still_ = false;
        const std::int64_t shortfall = lagAfter_ - lags_.Least();
        if (shortfall >= Frames(kLeastShortfall)) Lost(shortfall);
        lags_ = {};
    }

    // The least lag of the last one or two seconds.
    struct RecentLags {
        std::chrono::nanoseconds since{};
        std::int64_t earlier = std::numeric_limits<std::int64_t>::max();
        std::int64_t now = std::numeric_limits<std::int64_t>::max();
        void Note(std::chrono::nanoseconds at, std::int64_t lag) {
            if (at - since >= std::chrono::seconds(1)) {
                since = at;
                earlier = now;
                now = lag;
            } else {
                now = std::min(now, lag);
            }
        }
        // None yet: no loss can be told.
        std::int64_t Least() const { return std::min(earlier, now); }
    };

    void Lost(std::int64_t frames) {
        accounted_ += frames;
        target_.Store(nullptr, static_cast<std::size_t>(frames) * frameBytes_);
    }

    std::uint64_t PeriodMilliseconds() const { return std::uint64_t{pcm_.PeriodFrames()} * 1000 / pcm_.Rate(); }

    std::int64_t Frames(std::chrono::nanoseconds span) const {
        return std::max<std::int64_t>(span.count(), 0) * static_cast<std::int64_t>(pcm_.Rate()) / 1000000000;
    }

    // An overrun or a suspension: the device runs again, and the filter has the hole.
    void Recover(int error) {
        if (error != -EPIPE && error != -ESTRPIPE) {
            Fail(error);
            return;
        }
        const AlsaPcm::Trigger lost = pcm_.LastTrigger();
        // A device that stamped its stop; otherwise the stamp is still its start's.
        const bool stamped = lost.at > startedAt_;
        if (error == -ESTRPIPE) {
            // A plugin's PCM may say it resumed while it stays suspended.
            const auto resume = [this] {
                const int resumed = Alsa().pcm_resume(pcm_.Pcm());
                if (resumed == 0 && Alsa().pcm_state(pcm_.Pcm()) == SND_PCM_STATE_SUSPENDED) return -EAGAIN;
                return resumed;
            };
            while (!Quitting() && resume() == -EAGAIN) pcm_.Wait(kResumeLook, false);
            if (Quitting()) return;
        }
        const int prepared = Alsa().pcm_prepare(pcm_.Pcm());
        const int result = prepared < 0 ? prepared : Alsa().pcm_start(pcm_.Pcm());
        if (result < 0) {
            Fail(result);
            return;
        }
        NoteHole(stamped, lost, RestartedAt(stamped ? lost.at : startedAt_));
    }

    // When the device ran again: its own stamp, or the time now where it kept an older one.
    std::chrono::nanoseconds RestartedAt(std::chrono::nanoseconds before) const {
        const std::chrono::nanoseconds at = pcm_.LastTrigger().at;
        return at > before ? at : AlsaPcm::Now();
    }

    void NoteHole(bool stamped, const AlsaPcm::Trigger& lost, std::chrono::nanoseconds restarted) {
        // What it held unread, and the time until it ran again; or all it captured from
        // when it was last seen running until then, less what of that was read.
        const std::int64_t hole = stamped ? static_cast<std::int64_t>(lost.held) + Frames(restarted - lost.at)
                                          : Frames(restarted - seenAt_) + static_cast<std::int64_t>(seenAvail_) -
                                                static_cast<std::int64_t>(readSinceSeen_);
        Started(restarted);
        if (hole > 0) Lost(hole);
    }

    audio::CaptureTarget& target_;
    std::size_t frameBytes_ = 1;
    // On the thread: when the device last started, and when it was last seen running,
    // with what it held then and what of that was read since.
    std::chrono::nanoseconds startedAt_{};
    std::chrono::nanoseconds seenAt_{};
    snd_pcm_uframes_t seenAvail_ = 0;
    snd_pcm_uframes_t readSinceSeen_ = 0;
    // Since it started: the frames read and filled, when it last had audio, its recent
    // lags, and after a standstill, until it is judged, when to and its least lag since.
    std::int64_t accounted_ = 0;
    std::chrono::nanoseconds lastAudio_{};
    RecentLags lags_;
    bool flowing_ = false;       // since the device's first audio
    bool stirredEmpty_ = false;  // the last wait came back with nothing to read
    bool still_ = false;
    std::chrono::nanoseconds judgeAt_{};
    std::int64_t lagAfter_ = 0;
};

}  // namespace

Failure OpenAlsaCapture(std::shared_ptr<AlsaServer> server, const audio::Device& source,
                        const wavfile::WavFormat& samples, std::uint32_t fragment, audio::CaptureTarget& target,
                        std::unique_ptr<audio::Stream>* stream, std::string* why) {
    return audio::OpenInto(std::make_unique<AlsaCaptureStream>(std::move(server), target), stream, source, samples,
                           fragment, why);
}

}  // namespace platform::alsa
