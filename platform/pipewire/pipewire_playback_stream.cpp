// A playback stream linked to one sink node. Its process callback runs on the data
// thread, in real time, once a quantum: it fills the buffer from the renderer's ring,
// silence for what the ring lacks, and gives it to the server, nothing else.
#include <algorithm>
#include <cstring>

#include "platform/pipewire/pipewire_format.h"
#include "platform/pipewire/pipewire_stream.h"
#include "platform/pipewire/pipewire_streams.h"

namespace platform::pipewire {

namespace {

class PipeWirePlaybackStream : public PipeWireStream {
public:
    PipeWirePlaybackStream(std::shared_ptr<PipeWireServer> server, audio::PlaybackSource& source)
        : PipeWireStream(
              std::move(server), [&source](std::string_view why) { source.StreamFailed(why); }, Process),
          source_(source) {}

    ~PipeWirePlaybackStream() override { Shutdown(); }

    Failure Open(const audio::Device& sink, const audio::StreamFormat& format, std::uint32_t latency,
                 std::string* why) {
        frameBytes_ = format.samples.BlockAlign();
        // The quantum asked for: the graph runs at the least any of its nodes asks.
        quantum_ = QuantumOf(latency, format.samples.rate);
        return PipeWireStream::Open(Direction::Playback, sink, format.samples, PositionsOf(format.speakers), quantum_,
                                    why);
    }

private:
    // On the data thread.
    static void Process(PipeWireStream* self) {
        auto* playback = static_cast<PipeWirePlaybackStream*>(self);
        pw_buffer* buffer = PipeWire().stream_dequeue_buffer(playback->Handle());
        if (buffer == nullptr) return;
        spa_data& data = buffer->buffer->datas[0];
        if (data.data == nullptr || data.chunk == nullptr) {
            PipeWire().stream_queue_buffer(playback->Handle(), buffer);
            return;
        }
        const std::size_t frameBytes = playback->frameBytes_;
        std::size_t frames = buffer->requested != 0 ? buffer->requested : playback->quantum_;
        frames = std::min<std::size_t>(frames, data.maxsize / frameBytes);
        auto* out = static_cast<std::uint8_t*>(data.data);
        const std::size_t given = playback->source_.Take(out, frames * frameBytes);
        // What the ring lacks is silence: the graph's clock goes on either way.
        std::memset(out + given, 0, frames * frameBytes - given);
        data.chunk->offset = 0;
        data.chunk->stride = static_cast<std::int32_t>(frameBytes);
        data.chunk->size = static_cast<std::uint32_t>(frames * frameBytes);
        buffer->size = frames;
        PipeWire().stream_queue_buffer(playback->Handle(), buffer);
    }

    audio::PlaybackSource& source_;
    std::size_t frameBytes_ = 1;
    std::uint32_t quantum_ = 1;
};

}  // namespace

Failure OpenPipeWirePlayback(std::shared_ptr<PipeWireServer> server, const audio::Device& sink,
                             const audio::StreamFormat& format, std::uint32_t latency, audio::PlaybackSource& source,
                             std::unique_ptr<audio::Stream>* stream, std::string* why) {
    return audio::OpenInto(std::make_unique<PipeWirePlaybackStream>(std::move(server), source), stream, sink, format,
                           latency, why);
}

}  // namespace platform::pipewire
