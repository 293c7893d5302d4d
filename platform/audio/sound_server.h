// The seam between the device filters and the sound server that serves them: the
// filters (capture_filter.cpp, renderer_filter.cpp) are written once against this, and
// each server (platform/pulse, platform/pipewire) implements it.
//
// A backend lists its sources and sinks and opens streams on them. A capture stream
// copies what the server hands over into its filter's CaptureTarget on the server's
// thread; a playback stream takes from its filter's PlaybackSource there. Nothing on
// that thread blocks, waits for a lock that a filter holds across a server call, or
// allocates in the steady state.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/failure.h"
#include "platform/com/status.h"
#include "platform/com/types.h"
#include "wavfile/wav_format.h"

namespace platform::audio {

// What a channel is for. The named speakers come in the order of the WAVE channel
// mask's bits (speaker n is bit n); kUnnamed is a channel with no speaker (an auxiliary
// input), which the mask cannot describe.
enum class Speaker : std::uint8_t {
    FrontLeft,
    FrontRight,
    FrontCenter,
    LowFrequency,
    BackLeft,
    BackRight,
    FrontLeftOfCenter,
    FrontRightOfCenter,
    BackCenter,
    SideLeft,
    SideRight,
    TopCenter,
    TopFrontLeft,
    TopFrontCenter,
    TopFrontRight,
    TopBackLeft,
    TopBackCenter,
    TopBackRight,
    kUnnamed,
};

struct Device {
    std::string name;         // the server's own name, e.g. "alsa_input.pci-0000_00_1b.0.analog-stereo"
    std::string description;  // what the user sees, UTF-8
    // The device's own sample format, rate and channel count (channelMask left 0).
    wavfile::WavFormat format;
    // The speaker of each of its channels, in the server's order.
    std::vector<Speaker> speakers;
    // The same in the server's own terms, for the backend that listed the device: a
    // capture stream asks for exactly these, so the server never remaps them.
    std::vector<std::uint32_t> serverPositions;
};

// What a playback stream carries: the samples and the speaker of each channel, in
// stream order.
struct StreamFormat {
    wavfile::WavFormat samples;
    std::vector<Speaker> speakers;
};

// Implemented by a capture filter; called on the server's thread.
class CaptureTarget {
public:
    // Copy and return. Whole frames; null data is a hole in the stream, to be kept as
    // silence of its length so the timeline stays whole.
    virtual void Store(const void* data, std::size_t bytes) = 0;
    // How many bytes Store takes now without losing any: a server that keeps what its
    // client has not read yet leaves the rest with the server until there is room.
    virtual std::size_t Room() const = 0;
    // The stream ended (the device or the server went away). Once; `why` says what
    // happened as a clause ("the sound server said: Connection terminated").
    virtual void StreamFailed(std::string_view why) = 0;

protected:
    ~CaptureTarget() = default;
};

// Implemented by a renderer filter; called on the server's thread.
class PlaybackSource {
public:
    // Fills up to `bytes` (whole frames) with what waits to be played; returns how many
    // bytes it gave, 0 when nothing waits. Called at every turn the server gives the
    // stream, with no room (0 bytes) too, so the source sees how its queue drains.
    virtual std::size_t Take(void* data, std::size_t bytes) = 0;
    virtual void StreamFailed(std::string_view why) = 0;

protected:
    ~PlaybackSource() = default;
};

// An open stream; it starts paused. Destroying it disconnects it: once the destructor
// returned, no callback of it runs any more.
class Stream {
public:
    virtual ~Stream() = default;
    virtual void SetRunning(bool running) = 0;
    // A playback stream's source has just queued audio: a server that takes audio when
    // asked rather than on a clock of its own is handed it now. Any thread; never blocks.
    virtual void AudioQueued() {}
};

// What each backend's stream factory does: hands `made` over as *stream once its
// Open(args...) succeeded; on failure nothing is handed over and the stream is gone.
template <typename Made, typename... Args>
Failure OpenInto(std::unique_ptr<Made> made, std::unique_ptr<Stream>* stream, Args&&... args) {
    const Failure hr = made->Open(std::forward<Args>(args)...);
    if (FAILED(hr)) return hr;
    *stream = std::move(made);
    return S_OK;
}

class SoundServer {
public:
    virtual ~SoundServer() = default;

    // The server as a message names it: "unix:/run/user/1000/pulse/native".
    virtual const std::string& Name() const = 0;
    // False once the server went away; a new connection is needed then.
    virtual bool Alive() const = 0;
    // Asks the server for a sign of life, unless a question is still out (then false),
    // and never waits for it; any thread but the server's own. Answered() is when the
    // latest answer came: a server stopped or stalled answers nothing meanwhile.
    virtual bool Ask() = 0;
    virtual std::chrono::steady_clock::time_point Answered() const = 0;

    // In the server's order. Fail with ServerUnreachableStatus() and words.
    virtual Failure ListSources(std::vector<Device>* sources) = 0;
    virtual Failure ListSinks(std::vector<Device>* sinks) = 0;

    // Fills in what listing leaves out, for the device that is to be recorded from: a
    // backend that must open a device to know its format (ALSA's) does so only for the
    // one chosen. Fails, with words that name the device, where it cannot be opened.
    virtual Failure Describe(Device* /*source*/) { return S_OK; }

    // A capture stream carries the source's channels in the source's own order, in the
    // given sample format and rate (the server converts the samples, never the channels).
    // `fragment` is how often the target wants audio, in microseconds: the least the
    // server can honour at or above it. On failure *why says what happened, as a clause
    // ("the sound server said: No such entity").
    virtual Failure OpenCapture(const Device& source, const wavfile::WavFormat& samples, std::uint32_t fragment,
                                CaptureTarget& target, std::unique_ptr<Stream>* stream, std::string* why) = 0;
    // `latency` is how much audio the server should hold queued, in microseconds: the
    // least it can honour at or above it.
    virtual Failure OpenPlayback(const Device& sink, const StreamFormat& format, std::uint32_t latency,
                                 PlaybackSource& source, std::unique_ptr<Stream>* stream, std::string* why) = 0;
};

// The status of a server that cannot be reached; its words say which and why.
HRESULT ServerUnreachableStatus();

// The program as the server's tools and the user's notices name it.
std::string ProgramName();
// The thread each backend's main loop runs on, and the audio callbacks with it.
inline constexpr char kServerThreadName[] = "sound server";

// The server that serves this process: the current connection, or a new one when there
// is none or the last one died. The choice of backend is made above both of them
// (platform/sound_servers.cpp). Fails with ServerUnreachableStatus() and words that name
// the server, or with E_ABORT when a key was pressed while it waited.
Failure ConnectSoundServer(std::shared_ptr<SoundServer>* out);

// S_OK and the device of that name, or S_FALSE when the list has none.
HRESULT FindDevice(std::span<const Device> devices, std::string_view name, Device* device);

}  // namespace platform::audio
