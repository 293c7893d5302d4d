// The PulseAudio backend of the sound-server seam: one threaded main loop and one
// context for the process. Streams keep the server they were opened on alive.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/connect_wait.h"
#include "platform/audio/sound_server.h"
#include "platform/pulse/pulse_library.h"

namespace platform::pulse {

class PulseServer : public audio::SoundServer, public std::enable_shared_from_this<PulseServer> {
public:
    // Connects to the server that PULSE_SERVER (or the client configuration) names,
    // within the wait's time.
    static Failure Connect(const audio::ConnectWait& wait, std::shared_ptr<PulseServer>* out);

    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;
    ~PulseServer() override;

    const std::string& Name() const override { return server_; }
    bool Alive() const override;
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

    pa_threaded_mainloop* Loop() const { return loop_; }
    pa_context* Context() const { return context_; }
    // What libpulse says about the context's latest error.
    std::string LastError() const;
    // Why the context did not connect: what the system said of each address tried,
    // where libpulse says only "Connection refused".
    std::string WhyNotConnected() const;

    // Under the loop's lock: lets the loop run until done() says so, or until the wait
    // ends (its status and words, with `waitedFor` saying what did not come).
    Failure Await(const std::function<bool()>& done, const audio::ConnectWait& wait, const std::string& waitedFor);

private:
    PulseServer();
    Failure Open(const audio::ConnectWait& wait);
    Failure StartLoop(const std::string& job);
    template <class Info>
    Failure List(pa_operation* (*start)(pa_context*, void (*)(pa_context*, const Info*, int, void*), void*),
                 std::vector<audio::Device>* devices);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string server_;
    // The loop's first answer, once it started.
    static constexpr std::chrono::seconds kLoopAnswer{2};
    std::mutex loopAnswer_;
    std::condition_variable loopAnswers_;
    bool loopAnswered_ = false;
    bool loopWithoutThread_ = false;
    std::atomic<bool> asking_{false};
    std::atomic<std::chrono::steady_clock::time_point> answered_{};
};

// Holds the main loop's lock: every libpulse call outside the loop's own callbacks
// runs under it.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { Pulse().threaded_mainloop_lock(loop_); }
    ~LoopLock() { Pulse().threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

}  // namespace platform::pulse
