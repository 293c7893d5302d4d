// A capture stream linked to one source node (or a sink's monitor). Its process
// callback runs on the data thread, in real time: it copies the buffer into the capture
// filter's ring and gives the buffer back, nothing else.
//
// A graph cycle that passed without reaching the stream is audio lost for good: the
// server keeps nothing for a client that was stopped or starved, and the next buffer
// holds the cycle under way. The graph's clock says what the stream should have had, so
// what it lacks goes to the ring as a hole of that length, ahead of the audio after it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include <spa/node/io.h>

#include "platform/pipewire/pipewire_stream.h"
#include "platform/pipewire/pipewire_streams.h"

namespace platform::pipewire {

namespace {

// The stream's frames that the graph's clock says are owed, against those that came.
// Where the graph runs at the stream's rate the two agree to the frame; through a
// resampler they agree to a frame or two from cycle to cycle, and a resampler that was
// reset (the graph changed its rate) falls short by its delay.
class ClockAccount {
public:
    explicit ClockAccount(std::uint32_t rate) : frameRate_(rate) {}

    void Restart() { known_ = false; }

    // At the start of a cycle: what it and the cycles the stream missed before it owe.
    // The first cycle of a clock, or of a run, owes nothing: the account starts there.
    void Expect(const spa_io_clock& clock) {
        if ((clock.flags & SPA_IO_CLOCK_FLAG_FREEWHEEL) != 0 || clock.rate.num == 0 || clock.rate.denom == 0) {
            known_ = false;
            return;
        }
        const double framesPerTick = static_cast<double>(frameRate_) * clock.rate.num / clock.rate.denom;
        if (known_ && clock.id == clockId_) {
            const bool sameRate = clock.rate.num == clockRate_.num && clock.rate.denom == clockRate_.denom;
            if (sameRate && clock.position > end_) {
                // Borne out by the time between, so that a clock that jumped is no loss.
                const std::uint64_t missed = clock.position - end_;
                const double elapsed =
                    static_cast<double>(clock.nsec - nsec_) * clock.rate.denom / (1e9 * clock.rate.num);
                if (elapsed >= static_cast<double>(end_ - position_ + missed) / 2)
                    debt_ += static_cast<double>(missed) * framesPerTick;
            }
            debt_ += static_cast<double>(clock.duration) * framesPerTick;
        } else {
            debt_ = 0;
        }
        tolerance_ = framesPerTick == 1 ? 0.5 : 2.5;
        known_ = true;
        clockId_ = clock.id;
        clockRate_ = clock.rate;
        position_ = clock.position;
        end_ = clock.position + clock.duration;
        nsec_ = clock.nsec;
    }

    // With the frames the cycle brought: those lost before them, to go ahead of them.
    // A cycle that brought nothing settles nothing yet, since a late buffer may still
    // come with the next; the capture's own watch sees a source that stays silent.
    std::uint64_t Settle(std::size_t frames) {
        if (frames == 0 || !known_) return 0;
        double owed = debt_ - static_cast<double>(frames);
        std::uint64_t lost = 0;
        if (owed > tolerance_) {
            lost = static_cast<std::uint64_t>(std::llround(owed));
            owed -= static_cast<double>(lost);
        }
        debt_ = std::max(owed, -tolerance_);
        return lost;
    }

private:
    const std::uint32_t frameRate_;
    bool known_ = false;
    std::uint32_t clockId_ = 0;
    spa_fraction clockRate_{};
    std::uint64_t position_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t nsec_ = 0;
    double debt_ = 0;
    double tolerance_ = 0.5;
};

class PipeWireCaptureStream : public PipeWireStream {
public:
    PipeWireCaptureStream(std::shared_ptr<PipeWireServer> server, audio::CaptureTarget& target)
        : PipeWireStream(
              std::move(server), [&target](std::string_view why) { target.StreamFailed(why); }, Process),
          target_(target) {}

    ~PipeWireCaptureStream() override { Shutdown(); }

    Failure Open(const audio::Device& source, const wavfile::WavFormat& samples, std::uint32_t fragment,
                 std::string* why) {
        frameBytes_ = samples.BlockAlign();
        account_.emplace(samples.rate);
        return PipeWireStream::Open(Direction::Capture, source, samples, source.serverPositions,
                                    QuantumOf(fragment, samples.rate), why);
    }

    // A stream that starts again owes nothing for the time it did not run.
    void SetRunning(bool running) override {
        restart_.store(true, std::memory_order_release);
        PipeWireStream::SetRunning(running);
    }

private:
    // At most this many buffers wait for one cycle; any more go on with the next batch.
    static constexpr int kBatch = 8;

    static std::uint32_t Offset(const spa_data& data) { return std::min(data.chunk->offset, data.maxsize); }
    static std::uint32_t Bytes(const pw_buffer* buffer) {
        const spa_data& data = buffer->buffer->datas[0];
        if (data.data == nullptr || data.chunk == nullptr) return 0;
        return std::min(data.chunk->size, data.maxsize - Offset(data));
    }

    // On the data thread.
    static void Process(PipeWireStream* self) {
        auto* capture = static_cast<PipeWireCaptureStream*>(self);
        ClockAccount& account = *capture->account_;
        if (capture->restart_.exchange(false, std::memory_order_acq_rel)) account.Restart();
        if (const spa_io_position* position = capture->Position(); position != nullptr) account.Expect(position->clock);
        bool settled = false;
        for (;;) {
            pw_buffer* taken[kBatch];
            int count = 0;
            std::size_t bytes = 0;
            while (count < kBatch && (taken[count] = PipeWire().stream_dequeue_buffer(capture->Handle())) != nullptr)
                bytes += Bytes(taken[count++]);
            if (count == 0) return;
            if (!settled && bytes > 0) {
                settled = true;
                if (const std::uint64_t lost = account.Settle(bytes / capture->frameBytes_); lost > 0)
                    capture->target_.Store(nullptr, lost * capture->frameBytes_);
            }
            for (int i = 0; i < count; ++i) {
                const spa_data& data = taken[i]->buffer->datas[0];
                if (const std::uint32_t size = Bytes(taken[i]); size > 0)
                    capture->target_.Store(static_cast<const std::uint8_t*>(data.data) + Offset(data), size);
                PipeWire().stream_queue_buffer(capture->Handle(), taken[i]);
            }
        }
    }

    audio::CaptureTarget& target_;
    std::size_t frameBytes_ = 1;
    std::optional<ClockAccount> account_;  // made before the stream runs
    std::atomic<bool> restart_{true};
};

}  // namespace

Failure OpenPipeWireCapture(std::shared_ptr<PipeWireServer> server, const audio::Device& source,
                            const wavfile::WavFormat& samples, std::uint32_t fragment, audio::CaptureTarget& target,
                            std::unique_ptr<audio::Stream>* stream, std::string* why) {
    return audio::OpenInto(std::make_unique<PipeWireCaptureStream>(std::move(server), target), stream, source, samples,
                           fragment, why);
}

}  // namespace platform::pipewire
