#include "platform/audio/capture_filter.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "platform/audio/capture_hand_over.h"
#include "platform/audio/capture_hiccups.h"
#include "platform/audio/capture_pin.h"
#include "platform/audio/capture_ring.h"
#include "platform/audio/channel_layout.h"
#include "platform/audio/sound_server.h"
#include "platform/com/local_limits.h"
#include "platform/com/utf.h"
#include "platform/graph/block_cutter.h"
#include "platform/graph/filter_base.h"
#include "platform/graph/sample_buffer_pool.h"
#include "platform/sync/thread.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

HRESULT DeviceLostStatus() { return HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST); }

// The ring holds half a second of audio, or four of the longest blocks where those are
// longer, or 4 MiB for a source so large that that would be more (a 384 kHz, 32-channel
// source fills it in 85 ms): the delivery thread never waits for a disk, so it only ever
// falls behind by the moments the system gives other threads, and the memory a
// recording holds stays near the server's own recorder's.
constexpr std::uint64_t kRingMicroseconds = 500000;
constexpr std::uint64_t kRingBlocks = 4;
constexpr std::size_t kMostRingBytes = 4u << 20;

// A sign of life from the server this recent says it runs: the delivery thread asks at
// each look while no audio comes, and an answer takes milliseconds.
constexpr auto kServerAnswersWithin = 300ms;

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
            feeding_.store(false);
            handOver_.Pause();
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
        feeding_.store(feed_ != nullptr);
        handOver_.Run();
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
        // The server hands audio over at the most hurried consumer's pace. One that takes
        // a live feed of exactly these samples (the speakers) gets them on the server's
        // thread as they come; the rest are delivered at their own pace. Samples whose
        // channels are put in the file's order on the way are not these.
        const REFERENCE_TIME hurried = DownstreamDeadline();
        if (layout_.KeepsOrder()) feed_ = capture_.TakeLiveFeed(capture_.MediaType());
        const REFERENCE_TIME deadline = feed_ ? DownstreamDeadline() : hurried;
        const std::uint64_t blockMicroseconds = static_cast<std::uint64_t>(BlockDuration(deadline)) / 10;
        const std::uint64_t ringMicroseconds = std::max(kRingMicroseconds, kRingBlocks * blockMicroseconds);
        ring_.Reset(std::min<std::size_t>(ringMicroseconds * format.BytesPerSecond() / 1000000, kMostRingBytes),
                    format.BlockAlign());
        const CaptureBlocks blocks = CaptureBlocksFor(deadline, format, ring_.Capacity());
        lookWhileFlowing_ = audio::CaptureHiccups::LookWhileFlowing(std::chrono::microseconds(blockMicroseconds));
        const std::uint32_t fragment = CaptureBlocksFor(hurried, format, ring_.Capacity()).fragmentMicroseconds;
        fragmentBytes_ = blocks.longestBytes;
        leastBlock_ = blocks.leastBytes;
        buffers_ = SampleBufferPool::Create(fragmentBytes_);
        longestFilledLoss_ = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(audio::CaptureHiccups::kLongestFilled).count() *
            rate_ / 1000000);
        framesDelivered_ = 0;
        hiccups_ = audio::CaptureHiccups(rate_);
        capture_.ResetLosses();
        handOver_.Reset();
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
        feeding_.store(false);
        handOver_.Pause();
        stream_.reset();
        feed_.reset();
        if (thread_.joinable()) {
            handOver_.Stop();
            thread_.join();
        }
        server_.reset();
    }

    // On the server's thread: copy and go, as often as every few milliseconds whatever
    // fragment was asked for. A loss too long to fill seals the ring instead.
    void Store(const void* data, std::size_t bytes) override {
        if (feeding_.load(std::memory_order_relaxed)) feed_->Write(data, bytes);
        const bool first = handOver_.Arrived();
        if (data == nullptr && bytes / ring_.FrameBytes() > longestFilledLoss_) {
            if (!ring_.Sealed()) handOver_.LoseTooLong(bytes / ring_.FrameBytes());
            ring_.Seal();
            handOver_.Wake();
            return;
        }
        const bool stored = ring_.Store(data, bytes);
        if (audio::WakesDeliverer(stored, data == nullptr, first, ring_.Readable(), leastBlock_)) handOver_.Wake();
    }

    // A chunk larger than the whole ring can never wait for room: it is taken as it is.
    std::size_t Room() const override {
        const std::size_t writable = ring_.Writable();
        return writable + ring_.FrameBytes() >= ring_.Capacity() ? SIZE_MAX : writable;
    }

    void StreamFailed(std::string_view why) override { handOver_.Fail(why); }

    LONGLONG NextPosition(std::size_t bytes) {
        const LONGLONG position = framesDelivered_;
        framesDelivered_ += static_cast<LONGLONG>(bytes / ring_.FrameBytes());
        return position;
    }

    double SecondsDelivered() const { return static_cast<double>(framesDelivered_) / rate_; }

    // Whole frames from the ring, in the file's channel order: the one copy out of the
    // ring, into a buffer that every consumer downstream shares.
    void DeliverFrom(std::size_t ready) {
        const std::size_t size = std::min(ready, fragmentBytes_);
        SampleBufferPool::Taken taken = buffers_->Take(size);
        ring_.Read(taken.data, size);
        if (!layout_.KeepsOrder())
            audio::ReorderFrames(taken.data, taken.data, size / ring_.FrameBytes(), sampleBytes_, layout_);
        const LONGLONG position = NextPosition(size);
        capture_.Deliver(MediaSample::OfBuffer(std::move(taken.buffer), position));
    }

    // Silence of this many frames, where audio did not come.
    void DeliverSilence(std::uint64_t frames) {
        const std::size_t frameBytes = ring_.FrameBytes();
        for (std::uint64_t left = frames; left > 0;) {
            const std::size_t size =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, fragmentBytes_ / frameBytes)) * frameBytes;
            SampleBufferPool::Taken taken = buffers_->Take(size);
            std::memset(taken.data, 0, size);
            const LONGLONG position = NextPosition(size);
            capture_.Deliver(MediaSample::OfBuffer(std::move(taken.buffer), position));
            left -= size / frameBytes;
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
        const std::uint64_t lost = handOver_.LongLoss();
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
            for (audio::CaptureHandOver::Seen seen = handOver_.Look(); !seen.stopping; seen = handOver_.Look())
                handOver_.Sleep(seen, Clock::duration::zero());
        }
    }

    // At each look while the graph may run: what the hiccups' rules make of the time
    // since the last one. `waiting` is the audio the look saw in the ring, short of a
    // block: it came before any silence that stands in now. True once the recording must
    // end.
    bool Look(const audio::CaptureHandOver::Seen& seen, std::size_t waiting, std::uint64_t* runSeen,
              std::uint64_t* arrivalsSeen) {
        const Clock::time_point now = Clock::now();
        if (seen.runs != *runSeen) {
            *runSeen = seen.runs;
            hiccups_.Run(now);
        }
        const bool arrived = seen.arrivals != *arrivalsSeen;
        *arrivalsSeen = seen.arrivals;
        flowing_ = arrived;
        // An answer counts when it came promptly: one a stalled server gives as it goes on
        // does not. Asked only once a whole look passed without audio: a source's audio
        // comes more often than that, and the question costs the server a round trip.
        if (const Clock::time_point answered = server_->Answered();
            answered >= askedAt_ && answered - askedAt_ <= kServerAnswersWithin)
            promptlyAnswered_ = answered;
        const bool answers = promptlyAnswered_ + kServerAnswersWithin >= now;
        if (seen.running && !arrived && hiccups_.Quiet() >= audio::CaptureHiccups::kLookInterval && server_->Ask())
            askedAt_ = now;
        const std::uint64_t silence =
            hiccups_.Look(now, seen.running, arrived, answers,
                          static_cast<std::uint64_t>(framesDelivered_) + waiting / ring_.FrameBytes());
        if (silence > 0) {
            if (waiting > 0) DeliverFrom(waiting);
            DeliverSilence(silence);
        }
        return hiccups_.TooLong();
    }

    audio::DeliveryView Observe(bool ended, std::size_t least) const {
        audio::DeliveryView view;
        view.seen = handOver_.Look();
        view.sealed = ring_.Sealed();
        view.ended = ended;
        view.hole = ring_.HoleFrames();
        view.ready = ring_.Readable();
        view.holeAhead = view.ready > 0 && ring_.HoleAhead();
        view.least = least;
        return view;
    }

    void Deliver() {
        using Step = audio::DeliveryStep;
        bool ended = false;
        std::uint64_t runSeen = 0;
        std::uint64_t arrivalsSeen = 0;
        // The first audio goes on in whatever block it came in, so that the file holds
        // some from the first moment rather than a relaxed block later; then whole blocks.
        std::size_t least = ring_.FrameBytes();
        for (;;) {
            const audio::DeliveryView view = Observe(ended, least);
            const Step step = audio::NextDeliveryStep(view);
            if (step == Step::kFillHole) {
                const std::uint64_t silence = hiccups_.Hole(view.hole, static_cast<std::uint64_t>(framesDelivered_));
                ring_.TakeHole();
                if (silence > 0) DeliverSilence(silence);
                continue;
            }
            if (step == Step::kDeliver) {
                DeliverFrom(view.ready);
                least = leastBlock_;
                continue;
            }
            WriteNotices(view.seen.stopping || ended);
            Clock::duration longest = Clock::duration::zero();
            switch (step) {
                case Step::kFinish:
                    WriteNotices(true);
                    return;
                case Step::kEndSealed:
                    ended = true;
                    ReportSealed();
                    break;
                case Step::kEndFailed:
                    ended = true;
                    PostError(EC_ERRORABORT, FailWithServer("The recording from", handOver_.Failure()));
                    break;
                case Step::kLook:
                    // Nothing after an end is spliced on: the file ends where the audio did.
                    if (Look(view.seen, view.ready, &runSeen, &arrivalsSeen)) {
                        ended = true;
                        ReportSilence();
                    } else if (view.seen.running) {
                        longest = flowing_ ? lookWhileFlowing_ : audio::CaptureHiccups::kLookInterval;
                    }
                    break;
                default:
                    break;
            }
            handOver_.Sleep(view.seen, longest);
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
    // A consumer's live feed, taken at the opening and written on the server's thread
    // while the graph runs; null when no consumer took one.
    std::shared_ptr<LiveFeed> feed_;
    std::atomic<bool> feeding_{false};
    std::thread thread_;
    audio::CaptureHandOver handOver_;
    std::size_t fragmentBytes_ = 0;
    // The delivery thread's, for the blocks of a fragment at most that it fills.
    std::shared_ptr<SampleBufferPool> buffers_;
    std::size_t leastBlock_ = 0;
    LONGLONG framesDelivered_ = 0;
    // The delivery thread's, from the moment the graph is paused.
    audio::CaptureHiccups hiccups_{48000};
    Clock::time_point askedAt_{};
    Clock::time_point promptlyAnswered_{};
    // Whether the last look saw audio, and how long the next may wait then.
    bool flowing_ = false;
    Clock::duration lookWhileFlowing_ = audio::CaptureHiccups::kLookInterval;
    // The server's thread's: the longest loss that is filled with silence, in frames.
    std::uint64_t longestFilledLoss_ = 0;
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
