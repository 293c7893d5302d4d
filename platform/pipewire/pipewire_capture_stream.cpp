// A capture stream linked to one source node (or a sink's monitor). Its process
// callback runs on the data thread, in real time: it copies the buffer into the capture
// filter's ring and gives the buffer back, nothing else.
#include <atomic>
#include <cstdio>

#include <spa/param/audio/format-utils.h>

#include "platform/pipewire/pipewire_format.h"
#include "platform/pipewire/pipewire_streams.h"

namespace platform::pipewire {

namespace {

class PipeWireCaptureStream : public audio::Stream, private PipeWireServer::Watcher {
public:
    PipeWireCaptureStream(std::shared_ptr<PipeWireServer> server, audio::CaptureTarget& target)
        : server_(std::move(server)), target_(target) {}

    ~PipeWireCaptureStream() override {
        ThreadLoopLock lock(server_->Loop());
        Close();
    }

    HRESULT Open(const audio::Device& source, const wavfile::WavFormat& samples, std::uint32_t fragment,
                 std::string* why) {
        ThreadLoopLock lock(server_->Loop());
        PipeWireServer::Target target;
        if (!server_->FindTarget(source, true, &target)) {
            *why = "the sound server no longer has it";
            return E_FAIL;
        }
        targetId_ = target.id;
        const std::uint32_t frames =
            std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::uint64_t{fragment} * samples.rate / 1000000));
        const std::string program = ProgramName();
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_APP_NAME, program.c_str(),
            PW_KEY_NODE_NAME, program.c_str(), PW_KEY_TARGET_OBJECT, target.nodeName.c_str(),
            // A source that goes away ends the recording rather than silently switching it
            // to another microphone; its channels come as they are.
            PW_KEY_NODE_DONT_RECONNECT, "true", PW_KEY_STREAM_DONT_REMIX, "true", nullptr);
        pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", frames, samples.rate);
        if (target.monitor) pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
        stream_ = pw_stream_new(server_->Core(), "Capture", props);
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
        const spa_pod* params[] = {BuildStreamFormat(&builder, samples, source.serverPositions)};
        const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                        PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE);
        if (pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0)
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

    // Under the loop's lock. The stream is disconnected before its listener goes, so no
    // callback runs on the data thread while the listener list changes.
    void Close() {
        if (watching_) server_->Unwatch(this);
        watching_ = false;
        if (stream_ == nullptr) return;
        pw_stream_disconnect(stream_);
        spa_hook_remove(&listener_);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }

    // On the loop's thread.
    void Lost(std::string_view why) {
        if (!watching_ || failed_) return;
        failed_ = true;
        target_.StreamFailed(why);
    }

    void NodeRemoved(std::uint32_t id) override {
        if (id == targetId_) Lost("the sound server no longer has the device");
    }
    void ServerLost(std::string_view why) override { Lost(why); }

    static void OnStateChanged(void* self, pw_stream_state /*old*/, pw_stream_state state, const char* error) {
        auto* capture = static_cast<PipeWireCaptureStream*>(self);
        if (state == PW_STREAM_STATE_ERROR) {
            capture->Lost(std::string("the sound server said: ") + (error != nullptr ? error : "stream error"));
        } else if (state == PW_STREAM_STATE_UNCONNECTED) {
            capture->Lost("the sound server closed the stream");
        }
        pw_thread_loop_signal(capture->server_->Loop(), false);
    }

    // On the data thread.
    static void OnProcess(void* self) {
        auto* capture = static_cast<PipeWireCaptureStream*>(self);
        pw_buffer* buffer = pw_stream_dequeue_buffer(capture->stream_);
        if (buffer == nullptr) return;
        const spa_data& data = buffer->buffer->datas[0];
        if (data.data != nullptr && data.chunk != nullptr) {
            const std::uint32_t offset = std::min(data.chunk->offset, data.maxsize);
            const std::uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
            if (size > 0) capture->target_.Store(static_cast<const std::uint8_t*>(data.data) + offset, size);
        }
        pw_stream_queue_buffer(capture->stream_, buffer);
    }

    const std::shared_ptr<PipeWireServer> server_;
    audio::CaptureTarget& target_;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    std::uint32_t targetId_ = 0;
    // On the loop's thread, or under its lock.
    bool watching_ = false;
    bool failed_ = false;
};

}  // namespace

HRESULT OpenPipeWireCapture(std::shared_ptr<PipeWireServer> server, const audio::Device& source,
                            const wavfile::WavFormat& samples, std::uint32_t fragment, audio::CaptureTarget& target,
                            std::unique_ptr<audio::Stream>* stream, std::string* why) {
    auto capture = std::make_unique<PipeWireCaptureStream>(std::move(server), target);
    const HRESULT hr = capture->Open(source, samples, fragment, why);
    if (FAILED(hr)) return hr;
    *stream = std::move(capture);
    return S_OK;
}

}  // namespace platform::pipewire
