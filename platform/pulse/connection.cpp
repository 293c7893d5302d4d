/*
 * Keeps one PulseAudio connection for the whole process and makes its asynchronous calls look
 * synchronous. Get hands out the shared connection, or makes a new one when there is none or it
 * has died. The library's callbacks run on the main loop's thread and signal the loop, while
 * callers hold its lock and sleep in pa_threaded_mainloop_wait until the state they need is there.
 * Finding a device is a full listing searched by name.
 */
#include "platform/pulse/connection.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/com/status.h"
#include "platform/com/error_text.h"

namespace platform::pulse {

namespace {

// Guards `current` and is held while connecting, so callers arriving together wait and then share
// one connection.
std::mutex currentMutex;
std::shared_ptr<Connection> current;

std::string ProgramName() {
    return program_invocation_short_name != nullptr ? program_invocation_short_name : "micrecorder";
}

void SignalLoop(pa_context* context, void* loop) {
    (void)context;
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

uint32_t BytesFor(const pa_sample_spec& sampleFormat, unsigned ms) {
    return static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(ms) * PA_USEC_PER_MSEC, &sampleFormat));
}

}  // namespace

HRESULT ServerUnreachableStatus() { return HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE); }

// The value -1 leaves a field to the server's default; for recording only fragsize is set. 100 ms
// of 16-bit stereo at 48000 Hz gives 19200 bytes.
pa_buffer_attr RecordBufferAttr(const pa_sample_spec& sampleFormat, pa_usec_t fragment) {
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(fragment, &sampleFormat));
    return attr;
}

// A target of 5 ms, refilled in steps of at least 2 ms: 960 and 384 bytes for 16-bit stereo at
// 48000 Hz.
pa_buffer_attr PlaybackBufferAttr(const pa_sample_spec& sampleFormat) {
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = BytesFor(sampleFormat, 5);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = BytesFor(sampleFormat, 2);
    attr.fragsize = static_cast<uint32_t>(-1);
    return attr;
}

HRESULT Connection::Get(std::shared_ptr<Connection>* out) {
    std::lock_guard guard(currentMutex);
    if (current && current->Ready()) {
        *out = current;
        return S_OK;
    }
    // A dead connection stays with the streams that still hold it; new users get a new one.
    current.reset();
    std::shared_ptr<Connection> made(new Connection);
    const HRESULT hr = made->Open();
    // `current` stays empty after a failure, so the next call tries again. The half-made
    // connection is cleaned up by its destructor, which allows for missing parts.
    if (FAILED(hr)) {
        out->reset();
        return hr;
    }
    current = made;
    *out = std::move(made);
    return S_OK;
}

// The name serves only the error texts; the connect call gets null and finds the server itself. An
// empty variable counts as unset.
Connection::Connection() {
    const char* server = std::getenv("PULSE_SERVER");
    server_ = server != nullptr && *server != 0 ? server : "the default server";
}

HRESULT Connection::Open() {
    const HRESULT unreachable = ServerUnreachableStatus();
    const auto fail = [&](const std::string& why) {
        SetErrorTextUtf8(unreachable, "The sound server could not be reached (" + server_ + "): " + why + ".");
        return unreachable;
    };
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return fail("cannot make its main loop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), ProgramName().c_str());
    if (context_ == nullptr) return fail("cannot make a context");
    // Set before connecting, so that the wait below is woken by each change of state.
    pa_context_set_state_callback(context_, SignalLoop, loop_);
    // Never start a server of our own: a missing server is the user's to know about.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return fail(LastError());
    if (pa_threaded_mainloop_start(loop_) < 0) return fail("cannot start its main loop");
    // Up to the start no other thread used the context; from here on the loop's thread does, so
    // the lock is needed.
    LoopLock lock(loop_);
    for (;;) {
        // Checked before each wait, since the connection may already be ready, or have failed, by
        // the time the lock is taken.
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) return S_OK;
        if (!PA_CONTEXT_IS_GOOD(state)) return fail(LastError());
        pa_threaded_mainloop_wait(loop_);
    }
}

Connection::~Connection() {
    if (context_ != nullptr) {
        if (loop_ != nullptr) {
            // The lock ends with this block: stopping the loop joins its thread, which would hang
            // if the lock were still held.
            LoopLock lock(loop_);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
    }
    if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
    // Released after the loop's thread has ended but before the loop is freed, because the context
    // uses the loop's API.
    if (context_ != nullptr) pa_context_unref(context_);
    if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

// Needs both loop and context, which holds for `current`, as it is set only after Open succeeded.
bool Connection::Ready() const {
    LoopLock lock(loop_);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// Reads the context's latest error, so it belongs right after the call that failed.
std::string Connection::LastError() const { return pa_strerror(pa_context_errno(context_)); }

namespace {

template <class Info>
struct Listing {
    pa_threaded_mainloop* loop;
    std::vector<DeviceInfo>* devices;
    bool done = false;
};

// Runs on the loop's thread, once for each device and once more at the end of the list, when it
// sets `done` and wakes List.
template <class Info>
void Collect(pa_context* /*context*/, const Info* info, int eol, void* userdata) {
    auto* listing = static_cast<Listing<Info>*>(userdata);
    if (eol != 0 || info == nullptr) {
        listing->done = true;
        pa_threaded_mainloop_signal(listing->loop, 0);
        return;
    }
    DeviceInfo device;
    device.name = info->name != nullptr ? info->name : "";
    // A device without a description is shown by its name.
    device.description = info->description != nullptr ? info->description : device.name;
    device.sampleFormat = info->sample_spec;
    device.channels = info->channel_map;
    listing->devices->push_back(std::move(device));
}

}  // namespace

template <class Info>
HRESULT Connection::List(pa_operation* (*start)(pa_context*, void (*)(pa_context*, const Info*, int, void*), void*),
                         std::vector<DeviceInfo>* devices) {
    devices->clear();
    // Lives on this stack frame while the loop's thread fills it. Declared before the lock, it is
    // destroyed only after the lock is released.
    Listing<Info> listing{loop_, devices};
    LoopLock lock(loop_);
    pa_operation* operation = start(context_, Collect<Info>, &listing);
    if (operation != nullptr) {
        // Also ends when the operation or the connection does, as the end of the list would then
        // never come.
        while (!listing.done && pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            pa_threaded_mainloop_wait(loop_);
        // Once cancelled, the operation no longer calls Collect, which would otherwise write to a
        // `listing` that is gone.
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    // The end of the list decides, not the number of devices: an empty list is a success.
    if (listing.done) return S_OK;
    const HRESULT unreachable = ServerUnreachableStatus();
    SetErrorTextUtf8(unreachable,
                        "The sound server (" + server_ + ") did not list its devices: " + LastError() + ".");
    // Drops what had arrived, so a failure never leaves half a list.
    devices->clear();
    return unreachable;
}

HRESULT Connection::ListSources(std::vector<DeviceInfo>* sources) {
    return List<pa_source_info>(pa_context_get_source_info_list, sources);
}

HRESULT Connection::ListSinks(std::vector<DeviceInfo>* sinks) {
    return List<pa_sink_info>(pa_context_get_sink_info_list, sinks);
}

namespace {

// The name has to match exactly. S_FALSE means the listing worked but has no such device, and
// *device is then untouched; a failed listing passes its status on.
HRESULT FindIn(HRESULT listed, const std::vector<DeviceInfo>& devices, const std::string& name, DeviceInfo* device) {
    if (FAILED(listed)) return listed;
    for (const DeviceInfo& candidate : devices) {
        if (candidate.name != name) continue;
        *device = candidate;
        return S_OK;
    }
    return S_FALSE;
}

}  // namespace

// Asks the server anew each time, so a device unplugged since the last listing is not found.
HRESULT Connection::FindSource(const std::string& name, DeviceInfo* device) {
    std::vector<DeviceInfo> sources;
    const HRESULT hr = ListSources(&sources);
    return FindIn(hr, sources, name, device);
}

HRESULT Connection::FindSink(const std::string& name, DeviceInfo* device) {
    std::vector<DeviceInfo> sinks;
    const HRESULT hr = ListSinks(&sinks);
    return FindIn(hr, sinks, name, device);
}

}  // namespace platform::pulse
