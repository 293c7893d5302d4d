// What the capture and the playback stream share: one pw_stream linked to one node,
// opened within the connect time limit, watched for its node and for the server going
// away, and closed so that no callback of it runs once it is gone. The subclass brings
// the process callback, which runs on the data thread in real time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spa/node/io.h>

#include "platform/pipewire/pipewire_server.h"

namespace platform::pipewire {

class PipeWireStream : public audio::Stream, private PipeWireServer::Watcher {
public:
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;
    ~PipeWireStream() override;

    void SetRunning(bool running) override;

protected:
    enum class Direction { Capture, Playback };
    using ProcessCallback = void (*)(PipeWireStream* stream);

    // `failed` hears, once, on the loop's thread, that the stream ended; `process` runs on
    // the data thread once a quantum.
    PipeWireStream(std::shared_ptr<PipeWireServer> server, std::function<void(std::string_view)> failed,
                   ProcessCallback process);

    // Links a stream to `device` with a quantum of `quantum` frames, offering exactly this
    // sample format and these channel positions, and waits until the server opened it.
    Failure Open(Direction direction, const audio::Device& device, const wavfile::WavFormat& samples,
                 const std::vector<std::uint32_t>& positions, std::uint32_t quantum, std::string* why);

    // Disconnects the stream; once it returns, no callback runs. A subclass calls it first
    // thing in its destructor, before its own members go.
    void Shutdown();

    pw_stream* Handle() const { return stream_; }
    // The graph's clock and position for the cycle under way, on the data thread; null
    // until the server gave it.
    const spa_io_position* Position() const { return position_.load(std::memory_order_acquire); }

private:
    // What a stream takes of the process's descriptors: about a dozen for its buffers
    // and events, more than a stream that opens at all may then fail to get.
    static constexpr unsigned kStreamDescriptors = 16;
    // And of its memory: the library maps the server's pools of buffers, and crashes on
    // its own thread where it cannot (seen with 70 MB left of the address space).
    static constexpr std::size_t kStreamMemory = std::size_t{64} << 20;

    Failure Fail(std::string* why, const std::string& words);
    // A limit of the process's own, with its status and words, and *why for a caller
    // that takes only the clause.
    Failure FailLocal(std::string* why, int error, const audio::Device& device);
    void Close();  // under the loop's lock
    void Lost(std::string_view why);
    void NodeRemoved(std::uint32_t id) override;
    void LinkRemoved(std::uint32_t outputNode, std::uint32_t inputNode) override;
    void Synced(int seq) override;
    void ServerLost(std::string_view why) override;

    static void OnStateChanged(void* self, pw_stream_state old, pw_stream_state state, const char* error);
    static void OnIoChanged(void* self, std::uint32_t id, void* area, std::uint32_t size);
    static void OnProcess(void* self);

    const std::shared_ptr<PipeWireServer> server_;
    const std::function<void(std::string_view)> failed_;
    const ProcessCallback process_;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    std::uint32_t targetId_ = 0;
    std::atomic<spa_io_position*> position_{nullptr};
    // On the loop's thread, or under its lock.
    std::uint32_t nodeId_ = 0;
    bool watching_ = false;
    bool lost_ = false;
    // The sync asked for once the stream's last link went, to look again once the server
    // said everything before it (the device itself going, say).
    int unlinkedSync_ = -1;
};

// The frames of `microseconds` at `rate`, at least one: a quantum to ask for.
std::uint32_t QuantumOf(std::uint32_t microseconds, std::uint32_t rate);

}  // namespace platform::pipewire
