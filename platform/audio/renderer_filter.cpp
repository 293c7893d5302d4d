#include "platform/audio/renderer_filter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/audio/channel_layout.h"
#include "platform/audio/playback_feed.h"
#include "platform/audio/sound_server.h"
#include "platform/audio/standing_queue.h"
#include "platform/com/utf.h"
#include "platform/graph/filter_base.h"

namespace platform {

namespace {

// Times in microseconds. More than this waiting in the ring, and the oldest goes, down
// to kKeptAudio.
constexpr std::uint64_t kMostQueued = 60000;
constexpr std::uint64_t kKeptAudio = 20000;
// What stayed in the ring for a whole window, beyond the slack, is dropped (see
// standing_queue.h).
constexpr std::uint64_t kStandingWindow = 500000;
constexpr std::uint64_t kStandingSlack = 2000;
// The renderer's pace: how late the capture may hand audio on, in 100-ns units, and so
// the block the capture cuts for the monitoring path (pace.h): 5 ms. This one value
// decides the hurried path's block size. The capture hands on what a server's cycle
// brings at once, so a shorter block shortens no round trip where the server's cycle is
// shorter still (PipeWire's). On PulseAudio, which posts the microphone's audio once a
// block, a shorter one wakes the program more often for no shorter a round trip
// (bench/README.md).
constexpr REFERENCE_TIME kPace = 50000;
// The latency asked of the server, in microseconds: the pace, the longest the capture
// goes between two hand-overs. PipeWire runs its cycle at it; PulseAudio queues two such
// blocks for the speakers.
constexpr auto kServerLatency = static_cast<std::uint32_t>(kPace / 10);
// The ring only fills when the server stopped taking audio at all.
constexpr std::uint64_t kRingAudio = 250000;
// What both servers play: up to eight speakers, the usual rates.
constexpr WORD kMostChannels = 8;
constexpr DWORD kHighestRate = 384000;

std::uint64_t NowMicroseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

class RendererFilter : public FilterBase, private audio::PlaybackSource {
public:
    RendererFilter(std::string sinkName, std::u16string description)
        : sinkName_(std::move(sinkName)),
          description_(std::move(description)),
          input_(AddInputPin(u"Audio Input pin (rendered)")) {}

    ~RendererFilter() override { Close(); }

protected:
    // 16, 24 or 32-bit integers or 32-bit floats, which the server converts for its sink.
    HRESULT CheckMediaType(const PinBase& pin, const AM_MEDIA_TYPE& type) override {
        wavfile::WavFormat format;
        if (&pin != &input_ || !WavFormatOf(type, &format) || format.containerBits < 16 ||
            format.channels > kMostChannels || format.rate > kHighestRate)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    // Losing the speakers never fails the graph: the recording goes on without them.
    Failure OnPause(FILTER_STATE from) override {
        if (from == State_Running) {
            if (stream_) stream_->SetRunning(false);
            return S_OK;
        }
        Open();
        return S_OK;
    }

    Failure OnRun() override {
        if (stream_) stream_->SetRunning(true);
        return S_OK;
    }

    void OnStop() override { Close(); }

    // What the capture hands on at once reaches the speakers within their own short
    // target: the capture's fragments are most of a monitor's round trip.
    REFERENCE_TIME Deadline(const InputPin& /*pin*/) const override { return kPace; }
    bool ReceivesWithoutWaiting(const InputPin& /*pin*/) const override { return true; }

    HRESULT OnReceive(InputPin& /*pin*/, const MediaSample& sample) override {
        if (failed_.load(std::memory_order_acquire)) {
            ReportFailure();
            return S_OK;
        }
        if (!feed_) return S_OK;
        const audio::PlaybackFeed::Writing writing(*feed_);
        if (!writing.open) return S_OK;
        for (const SampleBuffer& buffer : sample.buffers) feed_->Append(buffer->data(), buffer->size());
        feed_->Queued(sample.Size());
        return S_OK;
    }

    // A capture that delivers exactly what the speakers were connected with writes into
    // their ring on its own server thread, and this pin receives nothing more until the
    // graph stops. Only while open: a renderer without speakers takes its samples and
    // drops them.
    std::shared_ptr<LiveFeed> TakeLiveFeed(InputPin& pin, const AM_MEDIA_TYPE& type) override {
        if (&pin != &input_ || !feed_ || stream_ == nullptr || !SameMediaType(type, input_.MediaType())) return nullptr;
        fed_.store(true);
        return feed_;
    }

private:
    void ReportFailure() {
        if (reported_.exchange(true)) return;
        PostError(EC_ERROR_STILLPLAYING, {VFW_E_NO_AUDIO_HARDWARE, "Playback on \"" + ToUtf8(description_) +
                                                                       "\" stopped, the recording goes on without "
                                                                       "it: " +
                                                                       failure_ + "."});
    }

    // `why` ends the sentence: "the sound server said: ...".
    void FailOpen(const std::string& why) {
        failure_ = why;
        failed_.store(true);
        ReportFailure();
    }

    std::size_t BytesFor(std::uint64_t microseconds) const {
        return static_cast<std::size_t>(microseconds * format_.BytesPerSecond() / 1000000) / frameBytes_ * frameBytes_;
    }

    void Open() {
        Close();
        failed_.store(false);
        reported_.store(false);
        if (!input_.IsConnected()) return;
        std::shared_ptr<audio::SoundServer> server;
        if (FAILED(audio::ConnectSoundServer(&server))) return FailOpen("the sound server could not be reached");
        std::vector<audio::Device> sinks;
        audio::Device sink;
        if (FAILED(server->ListSinks(&sinks)) || audio::FindDevice(sinks, sinkName_, &sink) != S_OK)
            return FailOpen("the sound server no longer has it");
        WavFormatOf(input_.MediaType(), &format_);
        frameBytes_ = format_.BlockAlign();
        auto feed = std::make_shared<audio::PlaybackFeed>(BytesFor(kRingAudio), frameBytes_);
        mostQueued_ = BytesFor(kMostQueued);
        keptAudio_ = BytesFor(kKeptAudio);
        standing_.emplace(kStandingWindow, BytesFor(kStandingSlack), frameBytes_);
        standing_->Restart(NowMicroseconds());
        // Half as long again as the pace: the capture's blocks are the pace at most, a
        // source's 10 ms blocks against a 5 ms pace are coarse.
        coarseBlock_ = BytesFor(kPace * 3 / 20);
        started_ = false;
        const audio::StreamFormat format{format_,
                                         audio::SpeakersOfMask(wavfile::ChannelMaskOf(format_), format_.channels)};
        std::string why;
        // The stream reads the feed from its first turn: it is there before the stream.
        feed_ = std::move(feed);
        if (FAILED(server->OpenPlayback(sink, format, kServerLatency, *this, &stream_, &why))) {
            feed_.reset();
            return FailOpen(why);
        }
        feed_->Open(*stream_);
    }

    void Close() {
        if (feed_) feed_->Close();
        fed_.store(false);
        stream_.reset();
    }

    // On the server's thread: the oldest audio goes when too much waits, then as much as
    // the server takes, then what stood in the ring all along.
    std::size_t Take(void* data, std::size_t bytes) override {
        // A server that takes a long cycle at a time (PipeWire's graph at 2048 frames
        // takes 43 ms) finds two cycles waiting after one delivery came late: dropping
        // down to kKeptAudio then left this very request short, a second break.
        audio::ByteRing& ring = feed_->Ring();
        const std::size_t asked = bytes / frameBytes_ * frameBytes_;
        const std::size_t kept = std::max(keptAudio_, 2 * asked);
        const std::size_t queued = ring.Readable();
        if (queued > std::max(mostQueued_, kept + asked)) ring.Skip((queued - kept) / frameBytes_ * frameBytes_);
        // A source that delivers in blocks longer than the renderer asked for (its deadline)
        // would leave the server nothing between two of them: playing starts one block
        // late, so each block arrives while the one before still plays. The capture's
        // short blocks start at once.
        const std::size_t largest = feed_->LargestBlock();
        if (!started_) {
            started_ = ring.Readable() >= (largest > coarseBlock_ ? 2 * largest : frameBytes_);
            if (!started_) return 0;
        }
        const std::size_t given = ring.Read(data, std::min(bytes, ring.Readable() / frameBytes_ * frameBytes_));
        // Audio that arrives in blocks keeps a block in the ring between arrivals.
        standing_->Fed(feed_->TakeRecentBlock());
        ring.Skip(standing_->Observe(ring.Readable(), NowMicroseconds()));
        return given;
    }

    // On the server's thread (never its real-time one); read by the receiving thread
    // once failed_ is set. A capture that feeds the speakers live hands this pin nothing
    // more, so the failure is told from here.
    void StreamFailed(std::string_view why) override {
        if (failed_.load()) return;
        failure_ = why;
        failed_.store(true, std::memory_order_release);
        if (fed_.load()) ReportFailure();
    }

    const std::string sinkName_;
    const std::u16string description_;
    InputPin& input_;
    // Made anew at each opening, so a capture that still holds the last one writes into
    // that, never into this one's memory.
    std::shared_ptr<audio::PlaybackFeed> feed_;
    std::unique_ptr<audio::Stream> stream_;
    wavfile::WavFormat format_;
    std::size_t frameBytes_ = 4;
    std::size_t mostQueued_ = 0;
    std::size_t keptAudio_ = 0;
    std::optional<audio::StandingQueue> standing_;
    std::size_t coarseBlock_ = 0;
    bool started_ = false;  // the server's thread's own once open
    // A capture took the feed: the graph's thread sets it while stopped or pausing.
    std::atomic<bool> fed_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> reported_{false};
    std::string failure_;
};

}  // namespace

HRESULT CreateRendererFilter(const std::string& sinkName, const std::u16string& description, IBaseFilter** out) {
    if (out == nullptr) return E_POINTER;
    *out = MakeCom<RendererFilter>(sinkName, description);
    return S_OK;
}

}  // namespace platform
