#include "platform/audio/capture_filter.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/audio/byte_ring.h"
#include "platform/audio/sound_server.h"
#include "platform/com/error_text.h"
#include "platform/com/utf.h"
#include "platform/graph/filter_base.h"

namespace platform {

namespace {

HRESULT DeviceLostStatus() { return HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST); }

// Fragments for consumers in no hurry (a file): ten wake-ups a second along the whole
// chain instead of a hundred, still far within the second a recording file may lag.
constexpr std::uint32_t kRelaxedFragment = 100000;
constexpr std::uint32_t kShortestFragment = 2000;

// std::atomic::wait spins through a dozen sched_yield calls before it sleeps, on every
// fragment; the futex underneath sleeps at once, and waking it never blocks the
// server's thread.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void SleepWhile(const std::atomic<std::uint32_t>& word, std::uint32_t seen) {
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void WakeSleeper(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The fragment length, in microseconds, that the filters fed by the capture can wait for.
std::uint32_t FragmentFor(REFERENCE_TIME deadline) {
    if (deadline == FilterBase::kNoDeadline) return kRelaxedFragment;
    return static_cast<std::uint32_t>(
        std::clamp<REFERENCE_TIME>(std::max<REFERENCE_TIME>(deadline, 0) / 10, kShortestFragment, kRelaxedFragment));
}

class CaptureFilter : public FilterBase, private audio::CaptureTarget {
public:
    CaptureFilter(audio::Device source, std::u16string description)
        : source_(std::move(source)),
          description_(std::move(description)),
          capture_(AddOutputPin(u"Capture")),
          // Four seconds: far more than the delivery thread ever falls behind.
          ring_(4u * source_.format.rate * 2u * source_.format.channels) {}

    ~CaptureFilter() override { Close(); }

protected:
    std::vector<AM_MEDIA_TYPE> OfferedTypes(const OutputPin& /*pin*/) override {
        return {PcmMediaType(source_.format.rate, source_.format.channels, 16)};
    }

    HRESULT OnPause(FILTER_STATE from) override {
        if (from == State_Running) {
            if (stream_) stream_->SetRunning(false);
            return S_OK;
        }
        return Open();
    }

    HRESULT OnRun() override {
        if (stream_) stream_->SetRunning(true);
        return S_OK;
    }

    void OnStop() override { Close(); }

private:
    wavfile::WavFormat StreamFormat() const {
        wavfile::WavFormat format;
        format.rate = source_.format.rate;
        format.channels = source_.format.channels;
        format.containerBits = 16;
        return format;
    }
    std::size_t FrameBytes() const { return 2u * source_.format.channels; }

    HRESULT Fail(const std::string& what, const std::string& why) {
        SetErrorTextUtf8(DeviceLostStatus(),
                         what + " \"" + ToUtf8(description_) + "\": the sound server said: " + why + ".");
        return DeviceLostStatus();
    }

    HRESULT Open() {
        Close();
        HRESULT hr = audio::ConnectSoundServer(&server_);
        if (FAILED(hr)) return hr;
        ring_.Clear();
        const wavfile::WavFormat format = StreamFormat();
        const std::uint32_t fragment = FragmentFor(DownstreamDeadline());
        fragmentBytes_ = std::max<std::size_t>(
            FrameBytes(), std::uint64_t{fragment} * format.BytesPerSecond() / 1000000 / FrameBytes() * FrameBytes());
        framesDelivered_ = 0;
        failed_.store(false);
        stopping_.store(false);
        std::string why;
        hr = server_->OpenCapture(source_, format, fragment, *this, &stream_, &why);
        if (FAILED(hr)) {
            server_.reset();
            return Fail("Cannot record from", why);
        }
        thread_ = std::jthread([this] { DeliverLoop(); });
        return S_OK;
    }

    // Disconnects the stream, then lets the thread deliver what is left in the ring.
    void Close() {
        stream_.reset();
        if (thread_.joinable()) {
            stopping_.store(true);
            Wake();
            thread_.join();
        }
        server_.reset();
    }

    void Wake() {
        wakeups_.fetch_add(1, std::memory_order_release);
        WakeSleeper(wakeups_);
    }

    // On the server's thread: copy and go. The server hands over what its source posts,
    // as often as every few milliseconds whatever fragment was asked for; the deliverer
    // is woken only once a fragment is there.
    void Store(const void* data, std::size_t bytes) override {
        const std::size_t stored = ring_.Write(data, bytes);
        if (stored < bytes) overflowBytes_.fetch_add(bytes - stored, std::memory_order_relaxed);
        if (ring_.Readable() >= fragmentBytes_) Wake();
    }

    // On the server's thread; read by the deliverer once failed_ is set.
    void StreamFailed(std::string_view why) override {
        failure_ = why;
        failed_.store(true, std::memory_order_release);
        Wake();
    }

    void DeliverLoop() {
        bool reported = false;
        for (;;) {
            const std::uint32_t seen = wakeups_.load(std::memory_order_acquire);
            const std::size_t ready = ring_.Readable() / FrameBytes() * FrameBytes();
            if (ready > 0) {
                MediaSample sample;
                sample.data.resize(std::min(ready, fragmentBytes_));
                ring_.Read(sample.data.data(), sample.data.size());
                sample.position = framesDelivered_;
                framesDelivered_ += static_cast<LONGLONG>(sample.data.size() / FrameBytes());
                capture_.Deliver(sample);
                continue;
            }
            if (failed_.load(std::memory_order_acquire) && !reported && !stopping_.load()) {
                reported = true;
                Fail("The recording from", failure_);
                PostEvent(EC_ERRORABORT, DeviceLostStatus());
            }
            if (stopping_.load()) return;
            SleepWhile(wakeups_, seen);
        }
    }

    const audio::Device source_;
    const std::u16string description_;
    OutputPin& capture_;
    audio::ByteRing ring_;
    std::shared_ptr<audio::SoundServer> server_;
    std::unique_ptr<audio::Stream> stream_;
    std::jthread thread_;
    std::atomic<std::uint32_t> wakeups_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::string failure_;
    std::atomic<std::size_t> overflowBytes_{0};
    std::size_t fragmentBytes_ = 0;
    LONGLONG framesDelivered_ = 0;
};

}  // namespace

HRESULT CreateCaptureFilter(const std::string& sourceName, const std::u16string& description, IBaseFilter** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    std::shared_ptr<audio::SoundServer> server;
    HRESULT hr = audio::ConnectSoundServer(&server);
    if (FAILED(hr)) return hr;
    std::vector<audio::Device> sources;
    hr = server->ListSources(&sources);
    if (FAILED(hr)) return hr;
    audio::Device source;
    if (audio::FindDevice(sources, sourceName, &source) == S_FALSE) {
        SetErrorTextUtf8(DeviceLostStatus(), "The microphone \"" + ToUtf8(description) + "\" is no longer there.");
        return DeviceLostStatus();
    }
    *out = MakeCom<CaptureFilter>(std::move(source), description);
    return S_OK;
}

}  // namespace platform
