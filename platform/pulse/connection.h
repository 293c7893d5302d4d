// The process's one connection to the sound server: a threaded main loop and a context,
// made on first use and made again once the server went away. Streams keep the
// connection they were made on alive through their shared_ptr.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

#include "platform/com/types.h"

namespace platform::pulse {

// The status for a server that cannot be reached; its detail says why.
HRESULT ServerUnreachableStatus();

struct DeviceInfo {
    std::string name;         // the server's name, e.g. "alsa_input.pci-0000_00_1b.0.analog-stereo"
    std::string description;  // what the user sees, UTF-8
    pa_sample_spec sampleFormat{};
    pa_channel_map channels{};
};

// Capture in fragments of the given length, which the capture filter sizes to its
// consumers; playback with a 5 ms target, so monitoring is immediate. The server's
// defaults are 200 ms and more.
pa_buffer_attr RecordBufferAttr(const pa_sample_spec& sampleFormat, pa_usec_t fragment);
pa_buffer_attr PlaybackBufferAttr(const pa_sample_spec& sampleFormat);

class Connection {
public:
    // The current connection, or a new one when there is none or the last one died.
    // Fails with ServerUnreachableStatus(), whose detail then names the server and what
    // libpulse said.
    static HRESULT Get(std::shared_ptr<Connection>* out);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    pa_threaded_mainloop* Loop() const { return loop_; }
    pa_context* Context() const { return context_; }
    // "unix:/run/user/1000/pulse/native", or the default server when none is set.
    const std::string& ServerName() const { return server_; }
    // What libpulse says about the context's latest error.
    std::string LastError() const;

    HRESULT ListSources(std::vector<DeviceInfo>* sources);
    HRESULT ListSinks(std::vector<DeviceInfo>* sinks);
    // S_OK and the device, or S_FALSE when the server has none of that name.
    HRESULT FindSource(const std::string& name, DeviceInfo* device);
    HRESULT FindSink(const std::string& name, DeviceInfo* device);

private:
    Connection();
    HRESULT Open();
    bool Ready() const;
    template <class Info>
    HRESULT List(pa_operation* (*start)(pa_context*, void (*)(pa_context*, const Info*, int, void*), void*),
                 std::vector<DeviceInfo>* devices);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string server_;
};

// Holds the main loop's lock: every libpulse call outside the loop's own callbacks
// runs under it.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

}  // namespace platform::pulse
