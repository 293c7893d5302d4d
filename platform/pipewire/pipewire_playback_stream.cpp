// A playback stream linked to one sink node. Its process callback runs on the data
// thread, in real time, once a quantum: it fills the buffer from the renderer's ring,
// silence for what the ring lacks, and gives it to the server, nothing else.
#include <cstring>

#include <spa/param/audio/format-utils.h>

#include "platform/pipewire/pipewire_format.h"
#include "platform/pipewire/pipewire_streams.h"

namespace platform::pipewire {

namespace {

class PipeWirePlaybackStream : public audio::Stream, private PipeWireServer::Watcher {
public:
    PipeWirePlaybackStream(std::shared_ptr<PipeWireServer> server, audio::PlaybackSource& source)
        : server_(std::move(server)), source_(source) {}

    ~PipeWirePlaybackStream() override {
        ThreadLoopLock lock(server_->Loop());
        Close();
    }

    HRESULT Open(const audio::Device& sink, const audio::StreamFormat& format, std::uint32_t latency,
                 std::string* why) {
        ThreadLoopLock lock(server_->Loop());
        PipeWireServer::Target target;
        if (!server_->FindTarget(sink, false, &target)) {
            *why = "the sound server no longer has it";
            return E_FAIL;
        }
        targetId_ = target.id;
        frameBytes_ = format.samples.BlockAlign();
        // The quantum asked for: the graph runs at the least any of its nodes asks.
        quantum_ = std::max<std::uint32_t>(
            1, static_cast<std::uint32_t>(std::uint64_t{latency} * format.samples.rate / 1000000));
        const std::string program = ProgramName();
        pw_properties* props =
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_APP_NAME,
                              program.c_str(), PW_KEY_NODE_NAME, program.c_str(), PW_KEY_TARGET_OBJECT,
                              target.nodeName.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
        pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", quantum_, format.samples.rate);
        stream_ = pw_stream_new(server_->Core(), "Playback", props);
        if (stream_ == nullptr) return Fail(why, "cannot make a stream");
        static const pw_stream_events events = [] {
            pw_stream_events made{};
            made.version = PW_VERSION_STREAM_EVENTS;
            made.state_changed = OnStateChanged;
            made.process = OnProcess;
            return made;
        }();
        pw_stream_add_listener(stream_, &listener_, &events, this);
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const std::vector<std::uint32_t> positions = PositionsOf(format.speakers);
        const spa_pod* params[] = {BuildStreamFormat(&builder, format.samples, positions)};
        const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                        PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE);
        if (pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0)
            return Fail(why, "cannot connect the stream");
        const HRESULT hr = server_->Await(
            [this] {
                const pw_stream_state state = pw_stream_get_state(stream_, nullptr);
                return state != PW_STREAM_STATE_CONNECTING || !server_->Alive();
            },
            audio::ConnectWait(false), "did not open the stream");
        if (FAILED(hr)) {
            *why = "the sound server did not answer within " +
                   std::to_string(audio::ConnectWait::kLimit.count() / 1000) + " s";
            Close();
            return hr;
        }
        const char* error = nullptr;
        const pw_stream_state state = pw_stream_get_state(stream_, &error);
        if (state != PW_STREAM_STATE_PAUSED && state != PW_STREAM_STATE_STREAMING)
            return Fail(why, error != nullptr ? error : "the stream did not open");
        server_->Watch(this);
        watching_ = true;
        return S_OK;
    }

    void SetRunning(bool running) override {
        ThreadLoopLock lock(server_->Loop());
        if (stream_ != nullptr) pw_stream_set_active(stream_, running);
    }

private:
    HRESULT Fail(std::string* why, const std::string& words) {
        *why = "the sound server said: " + words;
        Close();
        return E_FAIL;
    }

    // Under the loop's lock; see the capture stream.
    void Close() {
        if (watching_) server_->Unwatch(this);
        watching_ = false;
        if (stream_ == nullptr) return;
        pw_stream_disconnect(stream_);
        spa_hook_remove(&listener_);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }

    void Lost(std::string_view why) {
        if (!watching_ || failed_) return;
        failed_ = true;
        source_.StreamFailed(why);
    }

    void NodeRemoved(std::uint32_t id) override {
        if (id == targetId_) Lost("the sound server no longer has the device");
    }
    void ServerLost(std::string_view why) override { Lost(why); }

    static void OnStateChanged(void* self, pw_stream_state /*old*/, pw_stream_state state, const char* error) {
        auto* playback = static_cast<PipeWirePlaybackStream*>(self);
        if (state == PW_STREAM_STATE_ERROR) {
            playback->Lost(std::string("the sound server said: ") + (error != nullptr ? error : "stream error"));
        } else if (state == PW_STREAM_STATE_UNCONNECTED) {
            playback->Lost("the sound server closed the stream");
        }
        pw_thread_loop_signal(playback->server_->Loop(), false);
    }

    // On the data thread.
    static void OnProcess(void* self) {
        auto* playback = static_cast<PipeWirePlaybackStream*>(self);
        pw_buffer* buffer = pw_stream_dequeue_buffer(playback->stream_);
        if (buffer == nullptr) return;
        spa_data& data = buffer->buffer->datas[0];
        if (data.data == nullptr || data.chunk == nullptr) {
            pw_stream_queue_buffer(playback->stream_, buffer);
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
        pw_stream_queue_buffer(playback->stream_, buffer);
    }

    const std::shared_ptr<PipeWireServer> server_;
    audio::PlaybackSource& source_;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    std::uint32_t targetId_ = 0;
    std::size_t frameBytes_ = 1;
    std::uint32_t quantum_ = 1;
    bool watching_ = false;
    bool failed_ = false;
};

}  // namespace

HRESULT OpenPipeWirePlayback(std::shared_ptr<PipeWireServer> server, const audio::Device& sink,
                             const audio::StreamFormat& format, std::uint32_t latency, audio::PlaybackSource& source,
                             std::unique_ptr<audio::Stream>* stream, std::string* why) {
    auto playback = std::make_unique<PipeWirePlaybackStream>(std::move(server), source);
    const HRESULT hr = playback->Open(sink, format, latency, why);
    if (FAILED(hr)) return hr;
    *stream = std::move(playback);
    return S_OK;
}

}  // namespace platform::pipewire
