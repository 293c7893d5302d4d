#include "platform/audio/capture_filter.h"

#include <linux/futex.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <thread>

#include "platform/audio/capture_hiccups.h"
#include "platform/audio/capture_pin.h"
#include "platform/audio/capture_ring.h"
#include "platform/audio/channel_layout.h"
#include "platform/audio/sound_server.h"
#include "platform/com/local_limits.h"
#include "platform/com/utf.h"
#include "platform/graph/filter_base.h"
#include "platform/sync/thread.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

HRESULT DeviceLostStatus() { return HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST); }

// The ring holds half a second of audio, or 4 MiB for a source so large that half a
// second would be more (a 384 kHz, 32-channel source fills it in 85 ms): the delivery
// thread never waits for a disk, so it only ever falls behind by the moments the system
// gives other threads, and the memory a recording holds stays near the server's own
// recorder's.
constexpr std::uint64_t kRingMicroseconds = 500000;
constexpr std::size_t kMostRingBytes = 4u << 20;

// A sign of life from the server this recent says it runs: the delivery thread asks at
// each look while no audio comes, and an answer takes milliseconds.
constexpr auto kServerAnswersWithin = 300ms;

// std::atomic::wait spins through a dozen sched_yield calls before it sleeps, on every
// fragment; the futex underneath sleeps at once, and waking it never blocks the
// server's thread.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// Sleeps while the word is `seen`, for at most `longest` (forever when zero).
void SleepWhile(const std::atomic<std::uint32_t>& word, std::uint32_t seen, Clock::duration longest) {
    timespec timeout{};
    if (longest > Clock::duration::zero()) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(longest).count();
        timeout = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    }
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, seen, longest > Clock::duration::zero() ? &timeout : nullptr, nullptr,
            0);
}

void WakeSleeper(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The fragment the server is asked for, in its microseconds: the block cut for what the
// capture feeds (pace.h).
std::uint32_t FragmentOf(REFERENCE_TIME block) { return static_cast<std::uint32_t>(block / 10); }

std::string Seconds(double seconds, const char* format = "%.1f") {
    char text[32];
    std::snprintf(text, sizeof text, format, seconds);
    return std::string(text) + " s";
}

// A loss as long as it was: milliseconds below a second.
std::string Length(double seconds) {
    if (seconds >= 1) return Seconds(seconds, "%.3f");
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000);
    return text;
}

// One line on standard error, or none when it cannot take the line now: a reader that
// stopped reading must never hold up the delivery, and the count keeps the loss. On a
// terminal the line takes the place of the status line it would otherwise run into,
// which is drawn again below it.
void WriteNotice(const std::string& line) {
    pollfd error{STDERR_FILENO, POLLOUT, 0};
    if (poll(&error, 1, 0) != 1 || (error.revents & POLLOUT) == 0) return;
    const std::string shown = isatty(STDERR_FILENO) ? "\r\033[K" + line : line;
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, shown.data(), shown.size());
}

class CaptureFilter : public FilterBase, private audio::CaptureTarget {
public:
    CaptureFilter(audio::Device source, std::u16string description)
        : source_(std::move(source)),
          description_(std::move(description)),
          layout_(audio::WaveLayoutOf(source_.speakers)),
          capture_(AddPin<CapturePin>(u"Capture")) {}

    ~CaptureFilter() override { Close(); }

protected:
    // The source's own samples first, in the file's channel order; 16-bit as well, for
    // consumers that need it.
    std::vector<AM_MEDIA_TYPE> OfferedTypes(const OutputPin& /*pin*/) override {
        wavfile::WavFormat own = source_.format;
        own.channelMask = layout_.channelMask;
        std::vector<AM_MEDIA_TYPE> types = {AudioMediaType(own)};
        if (own.containerBits != 16 || own.encoding != wavfile::Encoding::Integer) {
            wavfile::WavFormat sixteen = own;
            sixteen.containerBits = 16;
            sixteen.validBits = 0;
            sixteen.encoding = wavfile::Encoding::Integer;
            types.push_back(AudioMediaType(sixteen));
        }
        return types;
    }

    Failure OnPause(FILTER_STATE from) override {
        if (from == State_Running) {
            running_.store(false);
            if (stream_) stream_->SetRunning(false);
            return S_OK;
        }
        try {
            return Open();
        } catch (const std::bad_alloc&) {
            Close();
            return FailOutOfMemory(RecordingJob());
        }
    }

    Failure OnRun() override {
        runs_.fetch_add(1);
        running_.store(true);
        Wake();
        if (stream_) stream_->SetRunning(true);
        return S_OK;
    }

    void OnStop() override { Close(); }

private:
    std::string SourceName() const { return "\"" + ToUtf8(description_) + "\""; }
    std::string RecordingJob() const { return "to record from " + SourceName(); }

    Failure FailWithServer(const std::string& what, const std::string& why, HRESULT hr = DeviceLostStatus()) {
        return {hr, what + " " + SourceName() + ": " + why + "."};
    }

    Failure Open() {
        Close();
        if (!capture_.IsConnected()) return S_OK;
        if (Failure connected = audio::ConnectSoundServer(&server_); connected.Failed()) return connected;
        wavfile::WavFormat format;
        WavFormatOf(capture_.MediaType(), &format);
        sampleBytes_ = format.containerBits / 8u;
        rate_ = format.rate;
        const std::size_t frameBytes = format.BlockAlign();
        const REFERENCE_TIME block = BlockDuration(DownstreamDeadline());
        const std::uint32_t fragment = FragmentOf(block);
        ring_.Reset(std::min<std::size_t>(kRingMicroseconds * format.BytesPerSecond() / 1000000, kMostRingBytes),
                    frameBytes);
        // A quarter of the ring at most, so a fragment never waits for room.
        const std::size_t wanted = fragment * format.BytesPerSecond() / 1000000 / frameBytes * frameBytes;
        fragmentBytes_ = std::max(frameBytes, std::min(wanted, ring_.Capacity() / 4 / frameBytes * frameBytes));
        // Consumers in no hurry get whole fragments however the server hands the audio
        // over; a hurried one gets what there is at once.
        leastBlock_ = block == kRelaxedPace ? fragmentBytes_ : frameBytes;
        longestFilledLoss_ = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(audio::CaptureHiccups::kLongestFilled).count() *
            rate_ / 1000000);
        framesDelivered_ = 0;
        hiccups_ = audio::CaptureHiccups(rate_);
        capture_.ResetLosses();
        longLoss_.store(0);
        arrivals_.store(0);
        failed_.store(false);
        stopping_.store(false);
        std::string why;
        if (const Failure opened = server_->OpenCapture(source_, format, fragment, *this, &stream_, &why);
            opened.Failed()) {
            server_.reset();
            // A server that stopped answering is not a lost device, and neither is a
            // limit of this process's own.
            const HRESULT hr = opened.Status();
            if (hr == ThreadStartStatus() || hr == TooManyFilesStatus() || hr == E_OUTOFMEMORY) return opened;
            return FailWithServer("Cannot record from", why,
                                  hr == audio::ServerUnreachableStatus() ? hr : DeviceLostStatus());
        }
        Failure started = StartThread(&thread_, "capture", RecordingJob(), [this] { DeliverLoop(); });
        if (started.Failed()) {
            stream_.reset();
            server_.reset();
        }
        return started;
    }

    // Disconnects the stream, then lets the thread deliver what is left in the ring.
    void Close() {
        running_.store(false);
        stream_.reset();
        if (thread_.joinable()) {
            stopping_.store(true);
            Wake();
            thread_.join();
        }
        server_.reset();
    }

    void Wake() {
        wakeups_.fetch_add(1, std::memory_order_release);
        WakeSleeper(wakeups_);
    }

    // On the server's thread: copy and go. The server hands over what its source posts,
    // as often as every few milliseconds whatever fragment was asked for. A consumer in
    // no hurry has the deliverer woken only once a fragment is there; a hurried one at
    // each hand-over, since waiting for a whole fragment held the audio back a whole
    // cycle of PipeWire's graph whenever the graph's cycle was shorter than the fragment.
    // The first audio wakes it too, and goes on as it is (Deliver). A loss or an
    // overflow wakes it at once.
    void Store(const void* data, std::size_t bytes) override {
        const bool first = arrivals_.fetch_add(1, std::memory_order_relaxed) == 0;
        if (data == nullptr && bytes / ring_.FrameBytes() > longestFilledLoss_) {
            if (longLoss_.load(std::memory_order_relaxed) == 0 && !ring_.Sealed())
                longLoss_.store(bytes / ring_.FrameBytes(), std::memory_order_relaxed);
            ring_.Seal();
            Wake();
            return;
        }
        if (!ring_.Store(data, bytes) || data == nullptr || first || ring_.Readable() >= leastBlock_) Wake();
    }

    // A chunk larger than the whole ring can never wait for room: it is taken as it is.
    std::size_t Room() const override {
        const std::size_t writable = ring_.Writable();
        return writable + ring_.FrameBytes() >= ring_.Capacity() ? SIZE_MAX : writable;
    }

    // On the server's thread; read by the deliverer once failed_ is set, so never
    // written again: the first failure is the one to tell.
    void StreamFailed(std::string_view why) override {
        if (failed_.load(std::memory_order_relaxed)) return;
        failure_ = why;
        failed_.store(true, std::memory_order_release);
        Wake();
    }

    LONGLONG NextPosition(std::size_t bytes) {
        const LONGLONG position = framesDelivered_;
        framesDelivered_ += static_cast<LONGLONG>(bytes / ring_.FrameBytes());
        return position;
    }

    double SecondsDelivered() const { return static_cast<double>(framesDelivered_) / rate_; }

    // Whole frames from the ring, in the file's channel order: the one copy out of the
    // ring, into a buffer that every consumer downstream shares.
    void DeliverFrom(std::size_t ready) {
        std::vector<BYTE> bytes(std::min(ready, fragmentBytes_));
        ring_.Read(bytes.data(), bytes.size());
        if (!layout_.KeepsOrder()) {
            audio::ReorderFrames(bytes.data(), bytes.data(), bytes.size() / ring_.FrameBytes(), sampleBytes_, layout_);
        }
        const LONGLONG position = NextPosition(bytes.size());
        capture_.Deliver(MediaSample::Of(std::move(bytes), position));
    }

    // Silence of this many frames, where audio did not come.
    void DeliverSilence(std::uint64_t frames) {
        const std::size_t frameBytes = ring_.FrameBytes();
        for (std::uint64_t left = frames; left > 0;) {
            const std::size_t taken =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, fragmentBytes_ / frameBytes));
            std::vector<BYTE> silence(taken * frameBytes, 0);
            const LONGLONG position = NextPosition(silence.size());
            capture_.Deliver(MediaSample::Of(std::move(silence), position));
            left -= taken;
        }
        capture_.ShowLosses(hiccups_.Hiccups(), hiccups_.FramesFilled());
    }

    std::string SecondsAt(std::uint64_t frames) const {
        return Seconds(static_cast<double>(frames) / rate_, "%.3f") + " into the recording";
    }
    std::string LostWords(std::uint64_t frames, std::uint64_t at) const {
        return "lost " + Length(static_cast<double>(frames) / rate_) + " of audio (" + std::to_string(frames) +
               " frames) from " + SourceName() + " at " + SecondsAt(at) +
               "; silence of that length stands in for it in the file.";
    }

    // Each hiccup once it is over (all of them when the recording ends), on standard
    // error.
    void WriteNotices(bool ending) {
        using Kind = audio::CaptureHiccups::Notice::Kind;
        while (const auto notice = hiccups_.TakeNotice(static_cast<std::uint64_t>(framesDelivered_), ending)) {
            std::string words;
            switch (notice->kind) {
                case Kind::kLost:
                    words = LostWords(notice->frames, notice->at);
                    break;
                case Kind::kSilent:
                    words = "no audio from " + SourceName() + " since " + SecondsAt(notice->at) +
                            "; silence stands in for it in the file until it comes back.";
                    break;
                case Kind::kBack:
                    words = "audio came back: " + LostWords(notice->frames, notice->at);
                    break;
            }
            WriteNotice(audio::ProgramName() + ": " + words + "\n");
        }
    }

    // The ring is empty when these are asked: everything before the loss went on.
    void ReportEnd(const std::string& what) {
        PostError(EC_ERRORABORT, {VFW_E_BUFFER_OVERFLOW, "The recording from " + SourceName() + " " + what +
                                                             ", so it has ended; the file holds everything up to "
                                                             "that moment."});
    }

    std::string LongestFilled() const {
        return Seconds(std::chrono::duration<double>(audio::CaptureHiccups::kLongestFilled).count(), "%.0f");
    }

    void ReportSealed() {
        const std::uint64_t lost = longLoss_.load(std::memory_order_relaxed);
        if (lost == 0) {
            ReportEnd("could not keep track of what it lost");
            return;
        }
        ReportEnd("lost " + Seconds(static_cast<double>(lost) / rate_) + " of audio at " + Seconds(SecondsDelivered()) +
                  " into the recording (the program or the sound server was held up), more than the " +
                  LongestFilled() + " that is filled with silence");
    }

    // A source that gives nothing: a limit of this process's own may be why, as a sound
    // server's library that cannot map its buffers or open their events does not say.
    void ReportSilence() {
        if (const int limit = LimitReachedNow(); limit != 0) {
            PostError(EC_ERRORABORT, FailLocalLimit(limit, "to go on recording from " + SourceName()));
            return;
        }
        ReportEnd("had no audio from the microphone for more than " + LongestFilled() + ", up to " +
                  Seconds(SecondsDelivered()) + " into the recording");
    }

    void DeliverLoop() {
        try {
            Deliver();
        } catch (const std::bad_alloc&) {
            // Nothing more is delivered: the recording ends with what went on before.
            PostError(EC_ERRORABORT, FailOutOfMemory("to go on recording from " + SourceName()));
            while (!stopping_.load()) {
                const std::uint32_t seen = wakeups_.load(std::memory_order_acquire);
                if (!stopping_.load()) SleepWhile(wakeups_, seen, Clock::duration::zero());
            }
        }
    }

    // At each look while the graph may run: what the hiccups' rules make of the time
    // since the last one. True once the recording must end.
    bool Look(std::uint64_t* runSeen, std::uint64_t* arrivalsSeen) {
        const Clock::time_point now = Clock::now();
        if (const std::uint64_t run = runs_.load(); run != *runSeen) {
            *runSeen = run;
            hiccups_.Run(now);
        }
        const std::uint64_t arrivals = arrivals_.load(std::memory_order_relaxed);
        const bool arrived = arrivals != *arrivalsSeen;
        *arrivalsSeen = arrivals;
        const bool running = running_.load();
        if (running && !arrived) server_->Ask();
        const bool answers = server_->Answered() + kServerAnswersWithin >= now;
        const std::uint64_t silence =
            hiccups_.Look(now, running, arrived, answers, static_cast<std::uint64_t>(framesDelivered_));
        if (silence > 0) DeliverSilence(silence);
        return hiccups_.TooLong();
    }

    void Deliver() {
        bool reported = false;
        std::uint64_t runSeen = 0;
        std::uint64_t arrivalsSeen = 0;
        // The first audio goes on in whatever block it came in, so that the file holds
        // some from the first moment rather than a relaxed block later; then whole blocks.
        std::size_t least = ring_.FrameBytes();
        for (;;) {
            const std::uint32_t seen = wakeups_.load(std::memory_order_acquire);
            // Before what the ring holds: everything stored before it was sealed is seen.
            const bool sealed = ring_.Sealed();
            const bool failed = failed_.load(std::memory_order_acquire);
            if (!reported) {
                if (const std::size_t hole = ring_.HoleFrames(); hole > 0) {
                    const std::uint64_t silence = hiccups_.Hole(hole, static_cast<std::uint64_t>(framesDelivered_));
                    ring_.TakeHole();
                    if (silence > 0) DeliverSilence(silence);
                    continue;
                }
                // What comes before a hole goes on however short: no more joins it.
                const std::size_t ready = ring_.Readable();
                if (ready >= least || (ready > 0 && (stopping_.load() || sealed || failed || ring_.HoleAhead()))) {
                    DeliverFrom(ready);
                    least = leastBlock_;
                    continue;
                }
            }
            WriteNotices(stopping_.load() || reported);
            if (!reported && !stopping_.load()) {
                if (sealed) {
                    reported = true;
                    ReportSealed();
                } else if (failed) {
                    reported = true;
                    PostError(EC_ERRORABORT, FailWithServer("The recording from", failure_));
                } else if (Look(&runSeen, &arrivalsSeen)) {
                    // Nothing after this is spliced on: the file ends where the audio did.
                    reported = true;
                    ReportSilence();
                }
            }
            if (stopping_.load()) {
                WriteNotices(true);
                return;
            }
            SleepWhile(wakeups_, seen,
                       running_.load() && !reported ? audio::CaptureHiccups::kLookInterval : Clock::duration::zero());
        }
    }

    const audio::Device source_;
    const std::u16string description_;
    const audio::WaveLayout layout_;
    CapturePin& capture_;
    audio::CaptureRing ring_;
    std::size_t sampleBytes_ = 2;
    std::uint32_t rate_ = 48000;
    std::shared_ptr<audio::SoundServer> server_;
    std::unique_ptr<audio::Stream> stream_;
    std::thread thread_;
    std::atomic<std::uint32_t> wakeups_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::string failure_;
    std::size_t fragmentBytes_ = 0;
    std::size_t leastBlock_ = 0;
    LONGLONG framesDelivered_ = 0;
    // The delivery thread's, from the moment the graph is paused.
    audio::CaptureHiccups hiccups_{48000};
    // The server's thread's: the loss too long to fill, in frames, once there was one.
    std::uint64_t longestFilledLoss_ = 0;
    std::atomic<std::uint64_t> longLoss_{0};
    // What the server handed over, counted, for the delivery thread's silence watch.
    std::atomic<std::uint64_t> arrivals_{0};
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> runs_{0};
};

}  // namespace

Failure CreateCaptureFilter(const std::string& sourceName, const std::u16string& description, IBaseFilter** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    std::shared_ptr<audio::SoundServer> server;
    if (Failure connected = audio::ConnectSoundServer(&server); connected.Failed()) return connected;
    std::vector<audio::Device> sources;
    if (Failure listed = server->ListSources(&sources); listed.Failed()) return listed;
    audio::Device source;
    if (audio::FindDevice(sources, sourceName, &source) == S_FALSE)
        return {DeviceLostStatus(), "The microphone \"" + ToUtf8(description) + "\" is no longer there."};
    if (Failure described = server->Describe(&source); described.Failed()) return described;
    *out = MakeCom<CaptureFilter>(std::move(source), description);
    return S_OK;
}

CaptureLossCounts CaptureLossesOf(IBaseFilter* filter) {
    CaptureLossCounts counts;
    ComPtr<IPin> pin;
    ComPtr<ICaptureLosses> losses;
    if (filter != nullptr && SUCCEEDED(filter->FindPin(u"Capture", pin.Receive())) &&
        SUCCEEDED(pin->QueryInterface(IID_ICaptureLosses, losses.ReceiveVoid())))
        losses->GetCaptureLosses(&counts);
    return counts;
}

}  // namespace platform
