// A capture stream linked to one source node (or a sink's monitor). Its process
// callback runs on the data thread, in real time: it copies the buffer into the capture
// filter's ring and gives the buffer back, nothing else.
#include <algorithm>

#include "platform/pipewire/pipewire_stream.h"
#include "platform/pipewire/pipewire_streams.h"

namespace platform::pipewire {

namespace {

class PipeWireCaptureStream : public PipeWireStream {
public:
    PipeWireCaptureStream(std::shared_ptr<PipeWireServer> server, audio::CaptureTarget& target)
        : PipeWireStream(
              std::move(server), [&target](std::string_view why) { target.StreamFailed(why); }, Process),
          target_(target) {}

    ~PipeWireCaptureStream() override { Shutdown(); }

    HRESULT Open(const audio::Device& source, const wavfile::WavFormat& samples, std::uint32_t fragment,
                 std::string* why) {
        return PipeWireStream::Open(Direction::Capture, source, samples, source.serverPositions,
                                    QuantumOf(fragment, samples.rate), why);
    }

private:
    // On the data thread.
    static void Process(PipeWireStream* self) {
        auto* capture = static_cast<PipeWireCaptureStream*>(self);
        pw_buffer* buffer = pw_stream_dequeue_buffer(capture->Handle());
        if (buffer == nullptr) return;
        const spa_data& data = buffer->buffer->datas[0];
        if (data.data != nullptr && data.chunk != nullptr) {
            const std::uint32_t offset = std::min(data.chunk->offset, data.maxsize);
            const std::uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
            if (size > 0) capture->target_.Store(static_cast<const std::uint8_t*>(data.data) + offset, size);
        }
        pw_stream_queue_buffer(capture->Handle(), buffer);
    }

    audio::CaptureTarget& target_;
};

}  // namespace

HRESULT OpenPipeWireCapture(std::shared_ptr<PipeWireServer> server, const audio::Device& source,
                            const wavfile::WavFormat& samples, std::uint32_t fragment, audio::CaptureTarget& target,
                            std::unique_ptr<audio::Stream>* stream, std::string* why) {
    return audio::OpenInto(std::make_unique<PipeWireCaptureStream>(std::move(server), target), stream, source, samples,
                           fragment, why);
}

}  // namespace platform::pipewire
