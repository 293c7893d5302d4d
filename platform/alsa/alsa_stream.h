// What the ALSA capture and playback streams share: one PCM, a thread of the stream's
// own that waits on it, started with the stream, woken when the graph starts or stops
// it, and joined before the stream goes; and the first failure, told once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/alsa/alsa_pcm.h"
#include "platform/alsa/alsa_server.h"
#include "platform/sync/thread.h"

namespace platform::alsa {

class AlsaStream : public audio::Stream {
public:
    void SetRunning(bool running) override {
        running_.store(running);
        pcm_.Wake();
    }

protected:
    AlsaStream(std::shared_ptr<AlsaServer> server, std::function<void(std::string_view)> failed)
        : server_(std::move(server)), failed_(std::move(failed)) {}
    // Each stream joins its thread in its own destructor, before what Run uses is gone.
    ~AlsaStream() override { StopThread(); }

    // Once the PCM is open: the buffer for one read or write, a whole device buffer's
    // worth so that one read takes all there is, then the thread.
    Failure StartThread(const std::string& job, std::uint8_t fill) {
        chunk_.assign(pcm_.BufferFrames() * pcm_.FrameBytes(), fill);
        return platform::StartThread(&thread_, audio::kServerThreadName, job, [this] { Run(); });
    }
    void StopThread() {
        quit_.store(true);
        pcm_.Wake();
        if (thread_.joinable()) thread_.join();
    }

    // On the thread, until Quitting.
    virtual void Run() = 0;
    bool Quitting() const { return quit_.load(); }
    bool Wanted() const { return running_.load(); }
    bool Failed() const { return failedOnce_; }
    void Fail(int error) {
        failedOnce_ = true;
        failed_(WhyPcmFailed(name_, error));
    }

    const std::shared_ptr<AlsaServer> server_;
    AlsaPcm pcm_;
    std::string name_;
    std::vector<std::uint8_t> chunk_;

private:
    const std::function<void(std::string_view)> failed_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> quit_{false};
    bool failedOnce_ = false;  // on the thread
};

}  // namespace platform::alsa
