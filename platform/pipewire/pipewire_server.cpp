#include "platform/pipewire/pipewire_server.h"

#include <pipewire/data-loop.h>
#include <pipewire/impl-module.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/com/error_text.h"
#include "platform/com/local_limits.h"
#include "platform/pipewire/pipewire_streams.h"
#include "platform/sync/thread.h"

namespace platform::pipewire {

namespace {

constexpr char kDataThreadName[] = "sound data";

// What the server plays at when a node states no rate of its own.
constexpr std::uint32_t kDefaultRate = 48000;

// The socket PipeWire's own clients would connect to; empty when there is no place.
std::string SocketPath() {
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    const std::string name = remote != nullptr && *remote != 0 ? remote : "pipewire-0";
    if (name.front() == '/') return name;
    const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (dir == nullptr || *dir == 0) dir = std::getenv("XDG_RUNTIME_DIR");
    if (dir == nullptr || *dir == 0) return {};
    return std::string(dir) + "/" + name;
}

bool IsSocket(const std::string& path) {
    struct stat status {};
    return !path.empty() && stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

bool IsSink(const std::string& mediaClass) { return mediaClass == "Audio/Sink" || mediaClass == "Audio/Duplex"; }

bool IsSource(const std::string& mediaClass) {
    return mediaClass == "Audio/Source" || mediaClass == "Audio/Source/Virtual" || mediaClass == "Audio/Duplex";
}

std::string Property(const spa_dict* props, const char* key) {
    const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    return value != nullptr ? value : "";
}

// The real-time priority a thread of this process may take without asking RTKit, tried
// on a thread of its own that ends with it: a sound server client's, or the most the
// process's limit allows; 0 where it may take none.
int RealTimePriorityAllowed() {
    static constexpr int kClientPriority = 88;
    int allowed = 0;
    std::thread probe;
    // A process that may start no thread gets to know when the context's own needs one.
    if (FAILED(StartThread(&probe, "priority probe", "", [&allowed] {
            sched_param param{};
            param.sched_priority = std::min(kClientPriority, sched_get_priority_max(SCHED_FIFO));
            rlimit limit{};
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
                if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) return;
                param.sched_priority = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, param.sched_priority));
                if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) return;
            }
            allowed = param.sched_priority;
        })))
        return 0;
    probe.join();
    return allowed;
}

// A client context with only what these streams use. The stock client configuration
// also loads the session-manager, metadata and client-device interfaces, about 0.4 MB of
// a recorder's memory for objects it never makes. The data thread that the streams copy
// on needs the scheduling a sound server's client has. Where the process may take it,
// the thread takes it itself and the context has no D-Bus client (libdbus and
// PipeWire's plugin for it, about 0.2 MB); elsewhere the real-time module asks RTKit
// for it over D-Bus. A system without either still records. A configuration the user
// names (PIPEWIRE_CONFIG_NAME, which PipeWire reads first) is taken as it is, with the
// modules it loads.
pw_context* NewContext(pw_loop* loop) {
    const char* chosen = std::getenv("PIPEWIRE_CONFIG_NAME");
    if (chosen != nullptr && *chosen != 0) return PipeWire().context_new(loop, nullptr, 0);
    const int priority = RealTimePriorityAllowed();
    const bool byItself = priority > 0;
    pw_context* context =
        PipeWire().context_new(loop,
                               PipeWire().properties_new(PW_KEY_CONFIG_NAME, "null", "log.level", "0", "support.dbus",
                                                         byItself ? "false" : "true", nullptr),
                               0);
    if (context == nullptr) return nullptr;
    // With errno as the failure left it, for its words.
    const auto failed = [context]() -> pw_context* {
        const int error = errno;
        PipeWire().context_destroy(context);
        errno = error;
        return nullptr;
    };
    if (PipeWire().context_add_spa_lib(context, "audio.convert.*", "audioconvert/libspa-audioconvert") < 0 ||
        PipeWire().context_add_spa_lib(context, "support.*", "support/libspa-support") < 0)
        return failed();
    pw_data_loop* data = PipeWire().context_get_data_loop(context);
    if (byItself) {
        // The data thread runs from the context's start; a spa_thread is the pthread.
        // A thread that cannot be given it still records.
        if (spa_thread* thread = PipeWire().data_loop_get_thread(data); thread != nullptr) {
            const sched_param param{priority};
            pthread_setschedparam(reinterpret_cast<pthread_t>(thread), SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
        }
    } else if (PipeWire().context_load_module(context, "libpipewire-module-rt", nullptr, nullptr) != nullptr) {
        // The module gives threads made after it real-time scheduling, so the data
        // thread is made again.
        if (PipeWire().data_loop_stop(data) < 0 || PipeWire().data_loop_start(data) < 0) return failed();
    }
    // The data thread takes the audio: named for that job, as the platform's own threads
    // are, instead of after the program.
    if (spa_thread* thread = PipeWire().data_loop_get_thread(data); thread != nullptr)
        pthread_setname_np(reinterpret_cast<pthread_t>(thread), kDataThreadName);
    for (const char* module :
         {"libpipewire-module-protocol-native", "libpipewire-module-client-node", "libpipewire-module-adapter"}) {
        if (PipeWire().context_load_module(context, module, nullptr, nullptr) == nullptr) return failed();
    }
    return context;
}

}  // namespace

Failure PipeWireServer::Connect(const audio::ConnectWait& wait, std::shared_ptr<PipeWireServer>* out) {
    const std::string socket = SocketPath();
    if (!IsSocket(socket)) return S_FALSE;
    std::string notLoaded;
    if (!LoadPipeWireLibrary(&notLoaded)) {
        const int limit = IsLocalLimit(errno) ? errno : LimitReachedNow();
        if (limit != 0) return FailLocalLimit(limit, "to load the sound server's client library");
        return {audio::ServerUnreachableStatus(), "The sound server could not be reached (unix:" + socket +
                                                      "): its client library could not be loaded: " + notLoaded + "."};
    }
    std::shared_ptr<PipeWireServer> made(new PipeWireServer);
    const Failure hr = made->Open(socket, wait);
    if (hr.Status() != S_OK) return hr;
    *out = std::move(made);
    return S_OK;
}

Failure PipeWireServer::Open(const std::string& socket, const audio::ConnectWait& wait) {
    name_ = "unix:" + socket;
    const auto fail = [&](const std::string& why) {
        return Failure(audio::ServerUnreachableStatus(),
                       "The sound server could not be reached (" + name_ + "): " + why + ".");
    };
    // A limit of this process's own that a step met is no fault of the server's; the
    // library does not always say that it met one.
    const auto failHere = [&](int error, const std::string& why) {
        const int limit = IsLocalLimit(error) ? error : LimitReachedNow();
        if (limit != 0) return FailLocalLimit(limit, "for the sound server (" + name_ + ")");
        return fail(why);
    };
    loop_ = PipeWire().thread_loop_new(audio::kServerThreadName, nullptr);
    if (loop_ == nullptr) return failHere(errno, "cannot make its thread loop");
    context_ = NewContext(PipeWire().thread_loop_get_loop(loop_));
    if (context_ == nullptr) return failHere(errno, "cannot make a context");
    if (const int started = PipeWire().thread_loop_start(loop_); started < 0)
        return failHere(-started, "cannot start its thread loop");
    ThreadLoopLock lock(loop_);
    core_ =
        PipeWire().context_connect(context_, PipeWire().properties_new(PW_KEY_REMOTE_NAME, socket.c_str(), nullptr), 0);
    // A socket that nobody listens on is a PipeWire that is gone: PulseAudio may serve.
    if (core_ == nullptr) {
        const int error = errno;
        return IsLocalLimit(error) ? FailLocalLimit(error, "to reach the sound server (" + name_ + ")") : S_FALSE;
    }
    static const pw_core_events coreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.done = OnDone;
        events.error = OnError;
        return events;
    }();
    pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registryEvents = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = OnGlobal;
        events.global_remove = OnGlobalRemove;
        return events;
    }();
    pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
    // The core answers once it sent every global there is.
    const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
    const Failure hr = Await([&] { return doneSeq_ >= seq || !alive_.load(); }, wait, "did not answer");
    if (FAILED(hr)) return hr;
    if (!alive_.load()) return S_FALSE;
    return S_OK;
}

PipeWireServer::~PipeWireServer() {
    if (loop_ == nullptr) return;
    {
        ThreadLoopLock lock(loop_);
        for (auto& [id, node] : nodes_) {
            if (node->proxy == nullptr) continue;
            spa_hook_remove(&node->listener);
            PipeWire().proxy_destroy(node->proxy);
        }
        nodes_.clear();
        if (registry_ != nullptr) {
            spa_hook_remove(&registryListener_);
            PipeWire().proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        }
        if (core_ != nullptr) {
            spa_hook_remove(&coreListener_);
            PipeWire().core_disconnect(core_);
        }
    }
    PipeWire().thread_loop_stop(loop_);
    if (context_ != nullptr) PipeWire().context_destroy(context_);
    PipeWire().thread_loop_destroy(loop_);
}

Failure PipeWireServer::Await(const std::function<bool()>& done, const audio::ConnectWait& wait,
                              const std::string& waitedFor) {
    const auto tick = std::chrono::nanoseconds(audio::ConnectWait::kTick).count();
    while (!done()) {
        const Failure hr = wait.Check(name_, waitedFor);
        if (FAILED(hr)) return hr;
        timespec until{};
        PipeWire().thread_loop_get_time(loop_, &until, tick);
        PipeWire().thread_loop_timed_wait_full(loop_, &until);
    }
    return S_OK;
}

void PipeWireServer::OnGlobal(void* self, std::uint32_t id, std::uint32_t /*permissions*/, const char* type,
                              std::uint32_t /*version*/, const spa_dict* props) {
    auto* server = static_cast<PipeWireServer*>(self);
    if (std::string_view(type) == PW_TYPE_INTERFACE_Link) {
        const auto node = [props](const char* key) {
            return static_cast<std::uint32_t>(std::strtoul(Property(props, key).c_str(), nullptr, 10));
        };
        server->links_[id] = {node(PW_KEY_LINK_OUTPUT_NODE), node(PW_KEY_LINK_INPUT_NODE)};
        return;
    }
    if (std::string_view(type) != PW_TYPE_INTERFACE_Node) return;
    const std::string mediaClass = Property(props, PW_KEY_MEDIA_CLASS);
    if (!IsSink(mediaClass) && !IsSource(mediaClass)) return;
    auto node = std::make_unique<Node>();
    node->id = id;
    node->name = Property(props, PW_KEY_NODE_NAME);
    node->description = Property(props, PW_KEY_NODE_DESCRIPTION);
    if (node->description.empty()) node->description = Property(props, PW_KEY_NODE_NICK);
    if (node->description.empty()) node->description = node->name;
    node->mediaClass = mediaClass;
    server->nodes_[id] = std::move(node);
}

void PipeWireServer::OnGlobalRemove(void* self, std::uint32_t id) {
    auto* server = static_cast<PipeWireServer*>(self);
    if (const auto link = server->links_.find(id); link != server->links_.end()) {
        const auto [output, input] = link->second;
        server->links_.erase(link);
        for (Watcher* watcher : server->watchers_) watcher->LinkRemoved(output, input);
        return;
    }
    const auto found = server->nodes_.find(id);
    if (found == server->nodes_.end()) return;
    for (Watcher* watcher : server->watchers_) watcher->NodeRemoved(id);
    if (Node& node = *found->second; node.proxy != nullptr) {
        spa_hook_remove(&node.listener);
        PipeWire().proxy_destroy(node.proxy);
    }
    server->nodes_.erase(found);
    PipeWire().thread_loop_signal(server->loop_, false);
}

bool PipeWireServer::Ask() {
    if (asking_.exchange(true)) return false;
    ThreadLoopLock lock(loop_);
    if (pw_core_sync(core_, PW_ID_CORE, 0) >= 0) return true;
    asking_.store(false);
    return false;
}

void PipeWireServer::OnDone(void* self, std::uint32_t id, int seq) {
    auto* server = static_cast<PipeWireServer*>(self);
    if (id != PW_ID_CORE) return;
    server->answered_.store(std::chrono::steady_clock::now());
    server->asking_.store(false);
    server->doneSeq_ = std::max(server->doneSeq_, seq);
    for (Watcher* watcher : server->watchers_) watcher->Synced(seq);
    PipeWire().thread_loop_signal(server->loop_, false);
}

void PipeWireServer::OnError(void* self, std::uint32_t id, int /*seq*/, int res, const char* message) {
    auto* server = static_cast<PipeWireServer*>(self);
    // The connection itself broke: the server went away.
    if (id == PW_ID_CORE && res == -EPIPE)
        server->Lose(std::string("the sound server said: ") + (message != nullptr ? message : "connection lost"));
}

void PipeWireServer::Lose(std::string why) {
    if (!alive_.exchange(false)) return;
    lostWhy_ = std::move(why);
    for (Watcher* watcher : watchers_) watcher->ServerLost(lostWhy_);
    PipeWire().thread_loop_signal(loop_, false);
}

// The registry's globals carry only some of a node's properties; its info has them all.
void PipeWireServer::OnNodeInfo(void* data, const pw_node_info* info) {
    auto* node = static_cast<Node*>(data);
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0 && info->props != nullptr) {
        const char* stated = spa_dict_lookup(info->props, "audio.format");
        node->statedFormat = audio::KeptSamplesNamed(stated != nullptr ? stated : "");
    }
}

void PipeWireServer::OnNodeParam(void* data, int /*seq*/, std::uint32_t id, std::uint32_t /*index*/,
                                 std::uint32_t /*next*/, const spa_pod* param) {
    auto* node = static_cast<Node*>(data);
    // The first format a node offers is the one it prefers; the others add what they
    // offer beside it.
    if (id == SPA_PARAM_EnumFormat && !node->enumFormatRead) {
        node->enumFormatRead = ReadNodeFormat(param, &node->enumFormat);
    } else if (id == SPA_PARAM_EnumFormat) {
        ReadOfferedFormats(param, &node->enumFormat);
    } else if (id == SPA_PARAM_Format) {
        ReadNodeFormat(param, &node->format);
    }
}

Failure PipeWireServer::ReadFormats() {
    static const pw_node_events nodeEvents = [] {
        pw_node_events events{};
        events.version = PW_VERSION_NODE_EVENTS;
        events.info = OnNodeInfo;
        events.param = OnNodeParam;
        return events;
    }();
    bool asked = false;
    for (auto& [id, node] : nodes_) {
        if (node->proxy != nullptr) continue;
        node->proxy =
            static_cast<pw_proxy*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        if (node->proxy == nullptr) continue;
        auto* bound = reinterpret_cast<pw_node*>(node->proxy);
        pw_node_add_listener(bound, &node->listener, &nodeEvents, node.get());
        pw_node_enum_params(bound, 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
        pw_node_enum_params(bound, 0, SPA_PARAM_Format, 0, 1, nullptr);
        asked = true;
    }
    if (!asked) return S_OK;
    // The answers come before the answer to a sync asked after them.
    const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
    return Await([&] { return doneSeq_ >= seq || !alive_.load(); }, audio::ConnectWait(), "did not list its devices");
}

audio::Device PipeWireServer::DeviceOf(const Node& node, bool monitor) const {
    NodeFormat format = node.enumFormat;
    if (format.sampleFormat == SPA_AUDIO_FORMAT_UNKNOWN) format.sampleFormat = node.format.sampleFormat;
    if (format.rate == 0) format.rate = node.format.rate != 0 ? node.format.rate : kDefaultRate;
    if (format.positions.empty()) format.positions = node.format.positions;
    format.stated = node.statedFormat;
    audio::Device device;
    device.name = monitor ? node.name + ".monitor" : node.name;
    device.description = monitor ? "Monitor of " + node.description : node.description;
    device.format = DeviceFormatOf(format);
    device.speakers = SpeakersOf(format.positions);
    device.serverPositions = format.positions;
    return device;
}

Failure PipeWireServer::ReadDevices() {
    const Failure hr = ReadFormats();
    if (FAILED(hr)) return hr;
    if (alive_.load()) return S_OK;
    return {audio::ServerUnreachableStatus(),
            "The sound server (" + name_ + ") did not list its devices: " + lostWhy_ + "."};
}

Failure PipeWireServer::ListSources(std::vector<audio::Device>* sources) {
    sources->clear();
    ThreadLoopLock lock(loop_);
    const Failure hr = ReadDevices();
    if (FAILED(hr)) return hr;
    // As PulseAudio lists them: each sink's monitor in the sink's place.
    for (const auto& [id, node] : nodes_) {
        if (IsSink(node->mediaClass)) sources->push_back(DeviceOf(*node, true));
        if (IsSource(node->mediaClass)) sources->push_back(DeviceOf(*node, false));
    }
    return S_OK;
}

Failure PipeWireServer::ListSinks(std::vector<audio::Device>* sinks) {
    sinks->clear();
    ThreadLoopLock lock(loop_);
    const Failure hr = ReadDevices();
    if (FAILED(hr)) return hr;
    for (const auto& [id, node] : nodes_) {
        if (IsSink(node->mediaClass)) sinks->push_back(DeviceOf(*node, false));
    }
    return S_OK;
}

bool PipeWireServer::FindTarget(const audio::Device& device, bool capture, Target* target) const {
    for (const auto& [id, node] : nodes_) {
        if (node->name != device.name || !(capture ? IsSource(node->mediaClass) : IsSink(node->mediaClass))) continue;
        *target = {id, node->name, false};
        return true;
    }
    constexpr std::string_view kMonitor = ".monitor";
    const std::string_view name = device.name;
    if (!capture || name.size() <= kMonitor.size() || !name.ends_with(kMonitor)) return false;
    const std::string_view sink = name.substr(0, name.size() - kMonitor.size());
    for (const auto& [id, node] : nodes_) {
        if (node->name != sink || !IsSink(node->mediaClass)) continue;
        *target = {id, node->name, true};
        return true;
    }
    return false;
}

bool PipeWireServer::Linked(std::uint32_t node) const {
    return std::any_of(links_.begin(), links_.end(),
                       [node](const auto& link) { return link.second.first == node || link.second.second == node; });
}

int PipeWireServer::Sync() { return pw_core_sync(core_, PW_ID_CORE, 0); }

void PipeWireServer::Watch(Watcher* watcher) { watchers_.push_back(watcher); }

void PipeWireServer::Unwatch(Watcher* watcher) { std::erase(watchers_, watcher); }

Failure PipeWireServer::OpenCapture(const audio::Device& source, const wavfile::WavFormat& samples,
                                    std::uint32_t fragment, audio::CaptureTarget& target,
                                    std::unique_ptr<audio::Stream>* stream, std::string* why) {
    return OpenPipeWireCapture(shared_from_this(), source, samples, fragment, target, stream, why);
}

Failure PipeWireServer::OpenPlayback(const audio::Device& sink, const audio::StreamFormat& format,
                                     std::uint32_t latency, audio::PlaybackSource& source,
                                     std::unique_ptr<audio::Stream>* stream, std::string* why) {
    return OpenPipeWirePlayback(shared_from_this(), sink, format, latency, source, stream, why);
}

}  // namespace platform::pipewire
