#include "platform/audio/capture_filter.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/audio/capture_pin.h"
#include "platform/audio/capture_ring.h"
#include "platform/audio/channel_layout.h"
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

// The ring holds half a second of audio, or 4 MiB for a source so large that half a
// second would be more (a 384 kHz, 32-channel source fills it in 85 ms): the delivery
// thread never waits for a disk, so it only ever falls behind by the moments the system
// gives other threads, and the memory a recording holds stays near the server's own
// recorder's.
constexpr std::uint64_t kRingMicroseconds = 500000;
constexpr std::size_t kMostRingBytes = 4u << 20;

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
          layout_(audio::WaveLayoutOf(source_.speakers)),
          capture_(AddPin<CapturePin>(u"Capture")) {}

    ~CaptureFilter() override { Close(); }

protected:
    // The source's own samples first, in the file's channel order; 16-bit as well, for
    // consumers that need it.
    std::vector<AM_MEDIA_TYPE> OfferedTypes(const OutputPin& /*pin*/) override {
        wavfile::WavFormat own = source_.format;
        own.channelMask = layout_.channelMask;
        std::vector<AM_MEDIA_TYPE> types = {AudioMediaType(own)};
        if (own.containerBits != 16 || own.encoding != wavfile::Encoding::Integer) {
            wavfile::WavFormat sixteen = own;
            sixteen.containerBits = 16;
            sixteen.validBits = 0;
            sixteen.encoding = wavfile::Encoding::Integer;
            types.push_back(AudioMediaType(sixteen));
        }
        return types;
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
    HRESULT Fail(HRESULT hr, const std::string& text) {
        SetErrorTextUtf8(hr, text);
        return hr;
    }

    HRESULT FailWithServer(const std::string& what, const std::string& why, HRESULT hr = DeviceLostStatus()) {
        return Fail(hr, what + " \"" + ToUtf8(description_) + "\": " + why + ".");
    }

    HRESULT Open() {
        Close();
        if (!capture_.IsConnected()) return S_OK;
        HRESULT hr = audio::ConnectSoundServer(&server_);
        if (FAILED(hr)) return hr;
        wavfile::WavFormat format;
        WavFormatOf(capture_.MediaType(), &format);
        sampleBytes_ = format.containerBits / 8u;
        const std::size_t frameBytes = format.BlockAlign();
        const std::uint32_t fragment = FragmentFor(DownstreamDeadline());
        ring_.Reset(std::min<std::size_t>(kRingMicroseconds * format.BytesPerSecond() / 1000000, kMostRingBytes),
                    frameBytes);
        // A quarter of the ring at most, so a fragment never waits for room.
        const std::size_t wanted = fragment * format.BytesPerSecond() / 1000000 / frameBytes * frameBytes;
        fragmentBytes_ = std::max(frameBytes, std::min(wanted, ring_.Capacity() / 4 / frameBytes * frameBytes));
        // Consumers in no hurry get whole fragments however the server hands the audio
        // over; a hurried one gets what there is at once.
        leastBlock_ = fragment == kRelaxedFragment ? fragmentBytes_ : frameBytes;
        ringSeconds_ = static_cast<double>(ring_.Capacity()) / static_cast<double>(format.BytesPerSecond());
        framesDelivered_ = 0;
        capture_.ResetLosses();
        failed_.store(false);
        stopping_.store(false);
        std::string why;
        hr = server_->OpenCapture(source_, format, fragment, *this, &stream_, &why);
        if (FAILED(hr)) {
            server_.reset();
            // A server that stopped answering is not a lost device.
            return FailWithServer("Cannot record from", why,
                                  hr == audio::ServerUnreachableStatus() ? hr : DeviceLostStatus());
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
    // is woken only once a fragment is there, or at once when the ring overflowed.
    void Store(const void* data, std::size_t bytes) override {
        if (!ring_.Store(data, bytes) || ring_.Readable() >= fragmentBytes_) Wake();
    }

    // On the server's thread; read by the deliverer once failed_ is set.
    void StreamFailed(std::string_view why) override {
        failure_ = why;
        failed_.store(true, std::memory_order_release);
        Wake();
    }

    // Whole frames from the ring, in the file's channel order.
    void DeliverFrom(std::size_t ready) {
        MediaSample sample;
        sample.data.resize(std::min(ready, fragmentBytes_));
        ring_.Read(sample.data.data(), sample.data.size());
        if (!layout_.KeepsOrder()) {
            audio::ReorderFrames(sample.data.data(), sample.data.data(), sample.data.size() / ring_.FrameBytes(),
                                 sampleBytes_, layout_);
        }
        sample.position = framesDelivered_;
        framesDelivered_ += static_cast<LONGLONG>(sample.data.size() / ring_.FrameBytes());
        capture_.Deliver(sample);
    }

    // The ring is empty when this is asked: everything before the loss went on.
    void ReportOverflow() {
        char seconds[16];
        std::snprintf(seconds, sizeof seconds, "%.1f", ringSeconds_);
        Fail(VFW_E_BUFFER_OVERFLOW, "The recording from \"" + ToUtf8(description_) + "\" fell more than " + seconds +
                                        " s behind the microphone and lost audio, so it has ended; the file holds "
                                        "everything up to that moment.");
        PostEvent(EC_ERRORABORT, VFW_E_BUFFER_OVERFLOW);
    }

    void DeliverLoop() {
        bool reported = false;
        for (;;) {
            const std::uint32_t seen = wakeups_.load(std::memory_order_acquire);
            const std::size_t ready = ring_.Readable();
            const bool ending = stopping_.load() || ring_.Overflowed() || failed_.load(std::memory_order_acquire);
            if (ready >= leastBlock_ || (ready > 0 && ending)) {
                DeliverFrom(ready);
                continue;
            }
            if (!reported && !stopping_.load()) {
                if (ring_.Overflowed()) {
                    reported = true;
                    ReportOverflow();
                } else if (failed_.load(std::memory_order_acquire)) {
                    reported = true;
                    FailWithServer("The recording from", failure_);
                    PostEvent(EC_ERRORABORT, DeviceLostStatus());
                }
            }
            if (stopping_.load()) return;
            SleepWhile(wakeups_, seen);
        }
    }

    const audio::Device source_;
    const std::u16string description_;
    const audio::WaveLayout layout_;
    CapturePin& capture_;
    audio::CaptureRing ring_;
    double ringSeconds_ = 0;
    std::size_t sampleBytes_ = 2;
    std::shared_ptr<audio::SoundServer> server_;
    std::unique_ptr<audio::Stream> stream_;
    std::jthread thread_;
    std::atomic<std::uint32_t> wakeups_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::string failure_;
    std::size_t fragmentBytes_ = 0;
    std::size_t leastBlock_ = 0;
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
