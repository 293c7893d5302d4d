/*
 * Opens a pw_stream against one target node, watches it and tears it down. Open checks local
 * limits, connects the stream inactive, waits for its state to settle and only then registers as a
 * watcher; SetRunning starts the flow later. From there a failed state, a removed node, vanished
 * links or a dead server all end in Lost, which reports the first. Open, SetRunning and Shutdown
 * take the loop's lock because the loop's callbacks touch the same fields; position_ is atomic
 * instead, since the data thread reads it.
 */
#include "platform/pipewire/pipewire_stream.h"

#include <algorithm>
#include <cerrno>

#include <spa/param/audio/format-utils.h>

#include "platform/com/local_limits.h"
#include "platform/pipewire/pipewire_format.h"
#include "platform/pipewire/pipewire_streams.h"

namespace platform::pipewire {

// The product is taken in 64 bits: 100000 microseconds at 48000 Hz is 4800000000, past the 32-bit
// range. The division rounds down, so 5000 microseconds at 44100 Hz gives 220 frames, not 220.5,
// and a result of 0 is raised to 1.
std::uint32_t QuantumOf(std::uint32_t microseconds, std::uint32_t rate) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::uint64_t{microseconds} * rate / 1000000));
}

PipeWireStream::PipeWireStream(std::shared_ptr<PipeWireServer> server, std::function<void(std::string_view)> failed,
                               ProcessCallback process)
    : server_(std::move(server)), failed_(std::move(failed)), process_(process) {}

PipeWireStream::~PipeWireStream() { Shutdown(); }

// The destructor runs this again after a subclass has; Close then finds stream_ null and does
// nothing more.
void PipeWireStream::Shutdown() {
    ThreadLoopLock lock(server_->Loop());
    Close();
}

Failure PipeWireStream::Open(Direction direction, const audio::Device& device, const wavfile::WavFormat& samples,
                             const std::vector<std::uint32_t>& positions, std::uint32_t quantum, std::string* why) {
    const bool capture = direction == Direction::Capture;
    if (!DescriptorsLeft(kStreamDescriptors)) return FailLocal(why, EMFILE, device);
    if (!MemoryLeft(kStreamMemory)) return FailLocal(why, ENOMEM, device);
    ThreadLoopLock lock(server_->Loop());
    PipeWireServer::Target target;
    if (!server_->FindTarget(device, capture, &target)) {
        *why = "the sound server no longer has it";
        return E_FAIL;
    }
    targetId_ = target.id;
    const std::string program = audio::ProgramName();
    // A device that goes away ends the stream rather than silently moving it to another.
    pw_properties* props = PipeWire().properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, capture ? "Capture" : "Playback", PW_KEY_APP_NAME,
        program.c_str(), PW_KEY_NODE_NAME, program.c_str(), PW_KEY_TARGET_OBJECT, target.nodeName.c_str(),
        PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    PipeWire().properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", quantum, samples.rate);
    if (capture) {
        // A source's channels come as they are.
        PipeWire().properties_set(props, PW_KEY_STREAM_DONT_REMIX, "true");
        if (target.monitor) PipeWire().properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
    }
    stream_ = PipeWire().stream_new(server_->Core(), capture ? "Capture" : "Playback", props);
    if (stream_ == nullptr) return Fail(why, "cannot make a stream");
    // Static, since the listener keeps a pointer to this table rather than a copy.
    static const pw_stream_events events = [] {
        pw_stream_events made{};
        made.version = PW_VERSION_STREAM_EVENTS;
        made.state_changed = OnStateChanged;
        made.io_changed = OnIoChanged;
        made.process = OnProcess;
        return made;
    }();
    PipeWire().stream_add_listener(stream_, &listener_, &events, this);
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[] = {BuildStreamFormat(&builder, samples, positions)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE);
    if (const int connected = PipeWire().stream_connect(stream_, capture ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT,
                                                        PW_ID_ANY, flags, params, 1);
        connected < 0) {
        if (IsLocalLimit(-connected)) {
            Close();
            return FailLocal(why, -connected, device);
        }
        return Fail(why, "cannot connect the stream");
    }
    // The wait also ends when the server dies, so its end alone does not mean the stream opened;
    // the state is read again below.
    const Failure hr = server_->Await(
        [this] {
            const pw_stream_state state = PipeWire().stream_get_state(stream_, nullptr);
            return state != PW_STREAM_STATE_CONNECTING || !server_->Alive();
        },
        audio::ConnectWait(false), "did not open the stream");
    if (FAILED(hr)) {
        Close();
        if (const int limit = LimitReachedNow(); limit != 0) return FailLocal(why, limit, device);
        *why = audio::ConnectWait::TimedOutWords();
        return hr;
    }
    const char* error = nullptr;
    const pw_stream_state state = PipeWire().stream_get_state(stream_, &error);
    // Fail takes its words as a std::string, so the error text is copied before Close destroys the
    // stream it belongs to.
    if (state != PW_STREAM_STATE_PAUSED && state != PW_STREAM_STATE_STREAMING)
        return Fail(why, error != nullptr ? error : "the stream did not open");
    nodeId_ = PipeWire().stream_get_node_id(stream_);
    // Lost ignores everything until watching_ is set, so a failure while opening reaches the
    // caller through the return value and not through failed_ as well.
    server_->Watch(this);
    watching_ = true;
    return S_OK;
}

void PipeWireStream::SetRunning(bool running) {
    ThreadLoopLock lock(server_->Loop());
    if (stream_ != nullptr) PipeWire().stream_set_active(stream_, running);
}

Failure PipeWireStream::FailLocal(std::string* why, int error, const audio::Device& device) {
    *why = LocalLimitWords(error);
    return FailLocalLimit(error, "for a stream on \"" + device.description + "\"");
}

Failure PipeWireStream::Fail(std::string* why, const std::string& words) {
    *why = "the sound server said: " + words;
    Close();
    return E_FAIL;
}

// The stream is disconnected before its listener goes, so no callback runs on the data
// thread while the listener list changes.
void PipeWireStream::Close() {
    // watching_ is cleared before the disconnect, so an unconnected state reported during it is
    // not taken by Lost for a loss.
    if (watching_) server_->Unwatch(this);
    watching_ = false;
    if (stream_ == nullptr) return;
    PipeWire().stream_disconnect(stream_);
    spa_hook_remove(&listener_);
    PipeWire().stream_destroy(stream_);
    stream_ = nullptr;
}

// On the loop's thread.
void PipeWireStream::Lost(std::string_view why) {
    // One cause can bring others, such as a removed node and then a closed stream; lost_ lets just
    // the first through.
    if (!watching_ || lost_) return;
    lost_ = true;
    failed_(why);
}

void PipeWireStream::NodeRemoved(std::uint32_t id) {
    if (id == targetId_) Lost("the sound server no longer has the device");
}

// Links belong to whoever made them, the session manager as a rule: when it goes, so do
// they, and the stream is left linked to nothing while its device is still there. The
// server is asked for everything it has to say first, since a device that went away
// takes its links with it before it goes itself.
void PipeWireStream::LinkRemoved(std::uint32_t outputNode, std::uint32_t inputNode) {
    // nodeId_ is 0 until the stream has opened. Losing one of several links is no loss, so nothing
    // is asked while another remains.
    if (nodeId_ == 0 || (outputNode != nodeId_ && inputNode != nodeId_) || server_->Linked(nodeId_)) return;
    unlinkedSync_ = server_->Sync();
}

void PipeWireStream::Synced(int seq) {
    // A later LinkRemoved overwrites the number, so only the answer to the newest request counts.
    if (seq != unlinkedSync_) return;
    unlinkedSync_ = -1;
    // Either a new link came in the meantime, or the device is gone too, which NodeRemoved reports
    // under its own reason.
    if (server_->Linked(nodeId_) || !server_->HasNode(targetId_)) return;
    Lost(
        "the sound server took away its links to the device, which is still there (has its session manager, such as "
        "WirePlumber, stopped?)");
}

void PipeWireStream::ServerLost(std::string_view why) { Lost(why); }

void PipeWireStream::OnStateChanged(void* self, pw_stream_state /*old*/, pw_stream_state state, const char* error) {
    auto* stream = static_cast<PipeWireStream*>(self);
    if (state == PW_STREAM_STATE_ERROR) {
        stream->Lost(std::string("the sound server said: ") + (error != nullptr ? error : "stream error"));
    } else if (state == PW_STREAM_STATE_UNCONNECTED) {
        stream->Lost("the sound server closed the stream");
    }
    // Wakes the wait in Open, whose condition then looks at the state again.
    PipeWire().thread_loop_signal(stream->server_->Loop(), false);
}

// The position is the driver's, shared with every node it drives.
void PipeWireStream::OnIoChanged(void* self, std::uint32_t id, void* area, std::uint32_t size) {
    if (id != SPA_IO_Position) return;
    auto* stream = static_cast<PipeWireStream*>(self);
    // An area too small for the struct clears the pointer, as a null one does. The release store
    // pairs with the acquire load in Position().
    stream->position_.store(size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr,
                            std::memory_order_release);
}

void PipeWireStream::OnProcess(void* self) {
    auto* stream = static_cast<PipeWireStream*>(self);
    stream->process_(stream);
}

}  // namespace platform::pipewire
