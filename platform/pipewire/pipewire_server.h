// The PipeWire backend of the sound-server seam, through libpipewire itself: one thread
// loop, context and core for the process, and the registry's audio nodes, kept up to
// date on the loop's thread. Streams keep the server they were opened on alive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pipewire/pipewire.h>

#include "platform/audio/connect_wait.h"
#include "platform/audio/sound_server.h"
#include "platform/pipewire/pipewire_format.h"
#include "platform/pipewire/pipewire_library.h"

namespace platform::pipewire {

class PipeWireServer : public audio::SoundServer, public std::enable_shared_from_this<PipeWireServer> {
public:
    // Hears, on the loop's thread, of a node that went away, of a link between two nodes
    // that went away, of the answer to a sync and of the server itself going away.
    class Watcher {
    public:
        virtual void NodeRemoved(std::uint32_t id) = 0;
        virtual void LinkRemoved(std::uint32_t outputNode, std::uint32_t inputNode) = 0;
        virtual void Synced(int seq) = 0;
        virtual void ServerLost(std::string_view why) = 0;

    protected:
        ~Watcher() = default;
    };

    // The node a stream links to.
    struct Target {
        std::uint32_t id = 0;
        std::string nodeName;
        bool monitor = false;  // a sink's monitor: the capture records what the sink plays
    };

    // Connects to the PipeWire daemon whose socket the environment names
    // (PIPEWIRE_REMOTE in PIPEWIRE_RUNTIME_DIR or XDG_RUNTIME_DIR). S_FALSE, and no
    // server, when no PipeWire is there: no socket, or one that nobody listens on.
    static Failure Connect(const audio::ConnectWait& wait, std::shared_ptr<PipeWireServer>* out);

    PipeWireServer(const PipeWireServer&) = delete;
    PipeWireServer& operator=(const PipeWireServer&) = delete;
    ~PipeWireServer() override;

    const std::string& Name() const override { return name_; }
    bool Alive() const override { return alive_.load(); }
    bool Ask() override;
    std::chrono::steady_clock::time_point Answered() const override { return answered_.load(); }
    Failure ListSources(std::vector<audio::Device>* sources) override;
    Failure ListSinks(std::vector<audio::Device>* sinks) override;
    Failure OpenCapture(const audio::Device& source, const wavfile::WavFormat& samples, std::uint32_t fragment,
                        audio::CaptureTarget& target, std::unique_ptr<audio::Stream>* stream,
                        std::string* why) override;
    Failure OpenPlayback(const audio::Device& sink, const audio::StreamFormat& format, std::uint32_t latency,
                         audio::PlaybackSource& source, std::unique_ptr<audio::Stream>* stream,
                         std::string* why) override;

    pw_thread_loop* Loop() const { return loop_; }

    // The rest under the loop's lock.
    pw_core* Core() const { return core_; }
    // Lets the loop run until done() says so, or until the wait ends (its status and
    // words, with `waitedFor` saying what did not come).
    Failure Await(const std::function<bool()>& done, const audio::ConnectWait& wait, const std::string& waitedFor);
    // The node a capture (of a source, or of a sink's monitor) or a playback links to;
    // false when the server has no such device now.
    bool FindTarget(const audio::Device& device, bool capture, Target* target) const;
    // Whether the server lists the node, and any link to or from it.
    bool HasNode(std::uint32_t id) const { return nodes_.contains(id); }
    bool Linked(std::uint32_t node) const;
    // The sequence number whose answer reaches the watchers' Synced once the server has
    // sent everything before it.
    int Sync();
    void Watch(Watcher* watcher);
    void Unwatch(Watcher* watcher);

private:
    struct Node {
        std::uint32_t id = 0;
        std::string name;
        std::string description;
        std::string mediaClass;
        pw_proxy* proxy = nullptr;  // bound once its format is asked for
        spa_hook listener{};
        NodeFormat enumFormat;  // what its EnumFormat parameters offer, the first one preferred
        NodeFormat format;
        bool enumFormatRead = false;
        audio::KeptSamples statedFormat = audio::KeptSamples::Unknown;  // its audio.format property
    };

    PipeWireServer() = default;
    Failure Open(const std::string& socket, const audio::ConnectWait& wait);
    // Asks the server, and waits for, the formats of the nodes whose format is unknown.
    Failure ReadFormats();
    // ReadFormats, then the status and words of a server that went away meanwhile.
    Failure ReadDevices();
    audio::Device DeviceOf(const Node& node, bool monitor) const;
    void Lose(std::string why);

    static void OnGlobal(void* self, std::uint32_t id, std::uint32_t permissions, const char* type,
                         std::uint32_t version, const spa_dict* props);
    static void OnGlobalRemove(void* self, std::uint32_t id);
    static void OnDone(void* self, std::uint32_t id, int seq);
    static void OnError(void* self, std::uint32_t id, int seq, int res, const char* message);
    static void OnNodeInfo(void* node, const pw_node_info* info);
    static void OnNodeParam(void* node, int seq, std::uint32_t id, std::uint32_t index, std::uint32_t next,
                            const spa_pod* param);

    std::string name_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    spa_hook coreListener_{};
    spa_hook registryListener_{};
    std::atomic<bool> alive_{true};
    std::atomic<bool> asking_{false};
    std::atomic<std::chrono::steady_clock::time_point> answered_{};
    std::string lostWhy_;
    int doneSeq_ = -1;
    // By id, which is the server's order.
    std::map<std::uint32_t, std::unique_ptr<Node>> nodes_;
    // Every link by its id: the nodes at its output and its input end.
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> links_;
    std::vector<Watcher*> watchers_;
};

// Holds the thread loop's lock: every libpipewire call outside the loop's own
// callbacks runs under it.
class ThreadLoopLock {
public:
    explicit ThreadLoopLock(pw_thread_loop* loop) : loop_(loop) { PipeWire().thread_loop_lock(loop_); }
    ~ThreadLoopLock() { PipeWire().thread_loop_unlock(loop_); }
    ThreadLoopLock(const ThreadLoopLock&) = delete;
    ThreadLoopLock& operator=(const ThreadLoopLock&) = delete;

private:
    pw_thread_loop* loop_;
};

}  // namespace platform::pipewire
