/*
 * Runs one PulseAudio connection for the process: libpulse's threaded main loop drives a context
 * on its own thread, and callers ask, list and open streams through it. Connect loads the library,
 * makes loop and context, starts the loop's thread and waits until the context is ready or has
 * failed. Waits for a reply go through Await, which sleeps on the loop and is woken by callbacks
 * or by a ticker. The loop's lock guards the context and whatever callbacks share with callers, so
 * it is held around calls made once the thread runs. Teardown disconnects, stops the thread, then
 * frees.
 */
#include "platform/pulse/pulse_server.h"

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/com/error_text.h"
#include "platform/com/local_limits.h"
#include "platform/com/status.h"
#include "platform/pulse/pulse_format.h"
#include "platform/pulse/pulse_streams.h"
#include "platform/pulse/server_address.h"
#include "platform/sync/thread.h"

namespace platform::pulse {

namespace {

// Wakes Await on a context state change. The 0 means the loop's thread does not wait for the woken
// caller to take note.
void SignalLoop(pa_context* /*context*/, void* loop) {
    Pulse().threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// What one listing shares between the caller, on whose stack it lives, and Collect on the loop's
// thread. The caller reads done under the loop's lock.
template <class Info>
struct Listing {
    pa_threaded_mainloop* loop;
    std::vector<audio::Device>* devices;
    bool done = false;
};

// Called on the loop's thread once per device, then once more with eol set, which ends the listing
// and wakes the caller in List. The strings in info belong to libpulse and last only for the call,
// so they are copied.
template <class Info>
void Collect(pa_context* /*context*/, const Info* info, int eol, void* userdata) {
    auto* listing = static_cast<Listing<Info>*>(userdata);
    if (eol != 0 || info == nullptr) {
        listing->done = true;
        Pulse().threaded_mainloop_signal(listing->loop, 0);
        return;
    }
    audio::Device device;
    device.name = info->name != nullptr ? info->name : "";
    device.description = info->description != nullptr ? info->description : device.name;
    device.format = DeviceFormatOf(info->sample_spec, Pulse().proplist_gets(info->proplist, "audio.format"));
    device.speakers = SpeakersOf(info->channel_map);
    // The map array has a fixed size; only its first `channels` entries mean anything. A stereo
    // device gives two positions, in the server's own channel order.
    device.serverPositions.assign(info->channel_map.map, info->channel_map.map + info->channel_map.channels);
    listing->devices->push_back(std::move(device));
}

}  // namespace

Failure PulseServer::Connect(const audio::ConnectWait& wait, std::shared_ptr<PulseServer>* out) {
    // The constructor is private, so make_shared cannot reach it. The object must live in a
    // shared_ptr all the same, as the Open methods call shared_from_this. If Open fails, the
    // destructor clears up whatever it had made, and *out stays as it was.
    std::shared_ptr<PulseServer> made(new PulseServer);
    const Failure hr = made->Open(wait);
    if (FAILED(hr)) return hr;
    *out = std::move(made);
    return S_OK;
}

PulseServer::PulseServer() {
    const char* server = std::getenv("PULSE_SERVER");
    // Only words for messages and Name(). The connection is given no address, so libpulse reads
    // PULSE_SERVER for itself. An empty variable counts as unset.
    server_ = server != nullptr && *server != 0 ? server : "the default server";
}

Failure PulseServer::Open(const audio::ConnectWait& wait) {
    const auto fail = [&](const std::string& why) {
        return Failure(audio::ServerUnreachableStatus(),
                       "The sound server could not be reached (" + server_ + "): " + why + ".");
    };
    const std::string job = "for the sound server (" + server_ + ")";
    // libpulse says "Connection refused" or nothing when this process is at a limit of
    // its own, which is no fault of the server's. Its context maps a pool of shared
    // memory of 64 MiB.
    const auto failHere = [&](const std::string& why) {
        const int limit = LimitReachedNow(std::size_t{64} << 20);
        return limit != 0 ? FailLocalLimit(limit, job) : fail(why);
    };
    std::string notLoaded;
    if (!LoadPulseLibrary(&notLoaded)) {
        const int limit = IsLocalLimit(errno) ? errno : LimitReachedNow();
        if (limit != 0) return FailLocalLimit(limit, "to load the sound server's client library");
        return fail("its client library could not be loaded: " + notLoaded);
    }
    loop_ = Pulse().threaded_mainloop_new();
    if (loop_ == nullptr) return failHere("cannot make its main loop");
    context_ = Pulse().context_new(Pulse().threaded_mainloop_get_api(loop_), audio::ProgramName().c_str());
    if (context_ == nullptr) return failHere("cannot make a context");
    // No lock is needed up to StartLoop: the loop has no thread yet, so no callback can run.
    Pulse().context_set_state_callback(context_, SignalLoop, loop_);
    // Never start a server of our own: a missing server is the user's to know about.
    if (Pulse().context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return failHere(WhyNotConnected());
    if (const Failure started = StartLoop(job); FAILED(started)) return started;
    // From here the loop's thread changes the context's state, so it is read under the lock. Await
    // lets the lock go while it sleeps.
    LoopLock lock(loop_);
    const Failure hr = Await(
        [this] {
            const pa_context_state_t state = Pulse().context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        wait, "did not answer");
    if (FAILED(hr)) return hr;
    // Await returns S_OK for a context that failed or was terminated too, as both end the wait;
    // only READY is a connection.
    if (Pulse().context_get_state(context_) != PA_CONTEXT_READY) return failHere(WhyNotConnected());
    return S_OK;
}

// Asks without waiting: true means a question is on its way, and Answered() moves on when the
// reply comes. False means an earlier one is still open or this one could not be sent.
bool PulseServer::Ask() {
    if (asking_.exchange(true)) return false;
    LoopLock lock(loop_);
    const auto answer = [](pa_context* /*context*/, const pa_server_info* /*info*/, void* self) {
        auto* server = static_cast<PulseServer*>(self);
        // The time is stored before asking_ is cleared, so whoever finds the way free for a new
        // question also sees when the last was answered.
        server->answered_.store(std::chrono::steady_clock::now());
        server->asking_.store(false);
    };
    pa_operation* question = Pulse().context_get_server_info(context_, answer, this);
    if (question == nullptr) {
        asking_.store(false);
        return false;
    }
    // Gives up only our reference; the context keeps its own until the reply, so the callback
    // still runs.
    Pulse().operation_unref(question);
    return true;
}

// Other error codes already say what happened. For a refusal the addresses are tried again with
// plain sockets, and if one of them connects, libpulse's own words stand.
std::string PulseServer::WhyNotConnected() const {
    if (Pulse().context_errno(context_) != PA_ERR_CONNECTIONREFUSED) return LastError();
    // Read again rather than taken from server_, which may hold the words "the default server"
    // instead of an address.
    const char* named = std::getenv("PULSE_SERVER");
    const std::string why =
        WhyUnreachable(named != nullptr && *named != 0 ? std::string(named) : DefaultServerAddresses());
    return why.empty() ? LastError() : why;
}

namespace {

// Wakes the loop's waiter every tick, so that a wait for an answer that never comes
// still looks at the clock and the console.
class Ticker {
public:
    Ticker(pa_threaded_mainloop* loop, pa_context* context) : loop_(loop), context_(context) {
        event_ = Pulse().context_rttime_new(context_, Next(), OnTick, this);
    }
    // Runs under the loop's lock, which Await's caller holds, so OnTick cannot be running while
    // its ticker goes away.
    ~Ticker() {
        if (event_ != nullptr) Pulse().threaded_mainloop_get_api(loop_)->time_free(event_);
    }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

private:
    // An absolute time on libpulse's clock, in microseconds: with a 100 ms tick and the clock at
    // 5,000,000 it gives 5,100,000.
    static pa_usec_t Next() {
        return Pulse().rtclock_now() +
               static_cast<pa_usec_t>(std::chrono::microseconds(audio::ConnectWait::kTick).count());
    }
    static void OnTick(pa_mainloop_api* /*api*/, pa_time_event* event, const struct timeval* /*when*/, void* self) {
        auto* ticker = static_cast<Ticker*>(self);
        Pulse().threaded_mainloop_signal(ticker->loop_, 0);
        // A time event fires once, so each tick sets the next.
        Pulse().context_rttime_restart(ticker->context_, event, Next());
    }

    pa_threaded_mainloop* const loop_;
    pa_context* const context_;
    pa_time_event* event_ = nullptr;
};

}  // namespace

Failure PulseServer::Await(const std::function<bool()>& done, const audio::ConnectWait& wait,
                           const std::string& waitedFor) {
    Ticker ticker(loop_, context_);
    // done() is asked first, so a condition already met succeeds even when the time is up. It is
    // asked again after each wake, since a tick or another callback's signal may have ended the
    // sleep.
    while (!done()) {
        const Failure hr = wait.Check(server_, waitedFor);
        if (FAILED(hr)) return hr;
        Pulse().threaded_mainloop_wait(loop_);
    }
    return S_OK;
}

// libpulse tells a loop thread that could not start from one that did by a negative
// result of pthread_create, which never is: its start then says it started, and every
// wait for the loop waits for good. So a thread is made and ended first, to see that one
// can be, and the loop must then answer within a moment.
Failure PulseServer::StartLoop(const std::string& job) {
    std::thread probe;
    if (const Failure hr = StartThread(&probe, "thread probe", job, [] {}); FAILED(hr)) return hr;
    probe.join();
    // Named for its job, as the platform's own threads are: it runs the audio callbacks.
    Pulse().threaded_mainloop_set_name(loop_, audio::kServerThreadName);
    if (Pulse().threaded_mainloop_start(loop_) < 0) return FailThreadStart(job, EAGAIN);
    {
        // This lock must be let go before the wait below: the loop's thread needs it to run the
        // callback that answers.
        LoopLock lock(loop_);
        Pulse().mainloop_api_once(
            Pulse().threaded_mainloop_get_api(loop_),
            [](pa_mainloop_api* /*api*/, void* self) {
                auto* server = static_cast<PulseServer*>(self);
                std::lock_guard held(server->loopAnswer_);
                server->loopAnswered_ = true;
                server->loopAnswers_.notify_all();
            },
            this);
    }
    std::unique_lock held(loopAnswer_);
    // The flag covers an answer that came before this wait began, whose notification nobody heard.
    if (loopAnswers_.wait_for(held, kLoopAnswer, [this] { return loopAnswered_; })) return S_OK;
    // Nothing of the loop may be touched again: it has no thread to stop.
    loopWithoutThread_ = true;
    return FailThreadStart(job, EAGAIN);
}

PulseServer::~PulseServer() {
    if (loopWithoutThread_) return;
    // Open may have failed at any step, hence the null checks. The state callback goes first, so
    // that disconnecting calls nothing back.
    if (context_ != nullptr && loop_ != nullptr) {
        LoopLock lock(loop_);
        Pulse().context_set_state_callback(context_, nullptr, nullptr);
        Pulse().context_disconnect(context_);
    }
    // Stopping joins the loop's thread, which may need the lock to finish, so the lock is released
    // by now. With the thread gone, the context can be dropped without it; the loop goes last,
    // since the context uses its API.
    if (loop_ != nullptr) Pulse().threaded_mainloop_stop(loop_);
    if (context_ != nullptr) Pulse().context_unref(context_);
    if (loop_ != nullptr) Pulse().threaded_mainloop_free(loop_);
}

// Reads the state the loop last noted and sends nothing, so a server that hangs without closing
// the connection still counts as alive. Ask() is what tests for an answer.
bool PulseServer::Alive() const {
    LoopLock lock(loop_);
    return Pulse().context_get_state(context_) == PA_CONTEXT_READY;
}

std::string PulseServer::LastError() const { return Pulse().strerror(Pulse().context_errno(context_)); }

template <class Info>
Failure PulseServer::List(pa_operation* (*start)(pa_context*, void (*)(pa_context*, const Info*, int, void*), void*),
                          std::vector<audio::Device>* devices) {
    devices->clear();
    // The callback writes here through a pointer, so the operation must be finished or cancelled
    // before this goes out of scope.
    Listing<Info> listing{loop_, devices};
    const audio::ConnectWait wait;
    LoopLock lock(loop_);
    Failure hr = S_OK;
    pa_operation* operation = start(context_, Collect<Info>, &listing);
    if (operation != nullptr) {
        hr = Await(
            [&] {
                // Three ends: the list is complete, the operation stopped without completing it,
                // or the connection broke. Without the last two a lost server would be noticed
                // only when the wait ran out.
                return listing.done || Pulse().operation_get_state(operation) != PA_OPERATION_RUNNING ||
                       !PA_CONTEXT_IS_GOOD(Pulse().context_get_state(context_));
            },
            wait, "did not list its devices");
        Pulse().operation_cancel(operation);
        Pulse().operation_unref(operation);
    }
    if (listing.done) return S_OK;
    // Devices collected before the listing broke off are dropped, so a failure never hands out
    // part of a list.
    devices->clear();
    if (FAILED(hr)) return hr;
    return {audio::ServerUnreachableStatus(),
            "The sound server (" + server_ + ") did not list its devices: " + LastError() + "."};
}

// PulseAudio counts each sink's monitor as a source, so monitors are listed here too.
Failure PulseServer::ListSources(std::vector<audio::Device>* sources) {
    return List<pa_source_info>(Pulse().context_get_source_info_list, sources);
}

Failure PulseServer::ListSinks(std::vector<audio::Device>* sinks) {
    return List<pa_sink_info>(Pulse().context_get_sink_info_list, sinks);
}

Failure PulseServer::OpenCapture(const audio::Device& source, const wavfile::WavFormat& samples, std::uint32_t fragment,
                                 audio::CaptureTarget& target, std::unique_ptr<audio::Stream>* stream,
                                 std::string* why) {
    // The stream gets shared ownership, so the loop and context outlive it even when everyone else
    // has let the server go.
    return OpenPulseCapture(shared_from_this(), source, samples, fragment, target, stream, why);
}

Failure PulseServer::OpenPlayback(const audio::Device& sink, const audio::StreamFormat& format, std::uint32_t latency,
                                  audio::PlaybackSource& source, std::unique_ptr<audio::Stream>* stream,
                                  std::string* why) {
    return OpenPulsePlayback(shared_from_this(), sink, format, latency, source, stream, why);
}

}  // namespace platform::pulse
