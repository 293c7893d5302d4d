/*
 * Opens one ALSA PCM, settles its parameters and lets one thread sleep until there is something to
 * do on it. Open tries the device as it is and then through ALSA's converter, and Configure
 * finishes either attempt by filling the poll list that Wait sleeps on. Wait therefore needs an
 * Open that succeeded. Wake may be called from another thread, as the eventfd is the only thing it
 * touches. LastTrigger and Now share the monotonic clock that Configure asks the PCM to stamp
 * with, so their times can be compared.
 */
#include "platform/alsa/alsa_pcm.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/alsa/alsa_format.h"
#include "platform/alsa/alsa_server.h"

namespace platform::alsa {

namespace {

template <class T, void (*Free)(T*)>
struct Freed {
    void operator()(T* p) const { Free(p); }
};

// The free functions are reached through Alsa() at run time, so they cannot be template arguments
// themselves; these wrappers can.
void FreeHw(snd_pcm_hw_params_t* params) { Alsa().pcm_hw_params_free(params); }
void FreeSw(snd_pcm_sw_params_t* params) { Alsa().pcm_sw_params_free(params); }

}  // namespace

// Takes the negative errno values that ALSA returns. The text has no full stop, because callers
// such as AlsaServer::Describe put it inside a sentence of their own.
std::string WhyPcmFailed(const std::string& name, int error) {
    if (error == -EBUSY) return "another program holds the device \"" + name + "\" open (" + AlsaSaid(error) + ")";
    if (error == -ENODEV || error == -ENOENT) return "the device \"" + name + "\" is gone (" + AlsaSaid(error) + ")";
    return AlsaSaid(error);
}

AlsaPcm::~AlsaPcm() {
    // Open can stop after any of its steps, so each resource is released only if it was made. The
    // waiting thread must have ended by now, as it uses all three.
    if (status_ != nullptr) Alsa().pcm_status_free(status_);
    if (pcm_ != nullptr) Alsa().pcm_close(pcm_);
    if (wake_ >= 0) close(wake_);
}

Failure AlsaPcm::Open(const std::string& name, snd_pcm_stream_t direction, const wavfile::WavFormat& samples,
                      std::uint32_t period, std::uint32_t buffer, std::string* why) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        *why = std::string("cannot make a descriptor to wait on: ") + std::strerror(errno);
        return E_FAIL;
    }
    // Made here: the stream's thread never allocates once it runs.
    if (Alsa().pcm_status_malloc(&status_) < 0) status_ = nullptr;
    // Non-blocking, so a device in use fails at once with -EBUSY instead of holding up the caller,
    // and later transfers return -EAGAIN, after which the stream sleeps in Wait.
    int opened = Alsa().pcm_open(&pcm_, name.c_str(), direction, SND_PCM_NONBLOCK);
    if (opened < 0) {
        pcm_ = nullptr;
        *why = WhyPcmFailed(name, opened);
        return E_FAIL;
    }
    if (!Configure(samples, period, buffer, why).Failed()) return S_OK;
    // The device's own samples failed, or others were asked for: ALSA converts them.
    Alsa().pcm_close(pcm_);
    // Cleared so that the destructor does not close the same handle again if the second opening
    // fails.
    pcm_ = nullptr;
    // The quotes keep a name with its own colon and commas in one piece as the converter's
    // argument: hw:0,0 becomes plug:"hw:0,0".
    opened = Alsa().pcm_open(&pcm_, ("plug:\"" + name + "\"").c_str(), direction, SND_PCM_NONBLOCK);
    if (opened < 0) {
        pcm_ = nullptr;
        return E_FAIL;  // *why says why the PCM itself refused
    }
    return Configure(samples, period, buffer, why);
}

Failure AlsaPcm::Configure(const wavfile::WavFormat& samples, std::uint32_t period, std::uint32_t buffer,
                           std::string* why) {
    snd_pcm_hw_params_t* hwRaw = nullptr;
    if (const int made = Alsa().pcm_hw_params_malloc(&hwRaw); made < 0) {
        *why = AlsaSaid(made);
        return E_OUTOFMEMORY;
    }
    const std::unique_ptr<snd_pcm_hw_params_t, Freed<snd_pcm_hw_params_t, FreeHw>> hw(hwRaw);
    rate_ = samples.rate;
    frameBytes_ = samples.BlockAlign();
    // Microseconds to frames, rounded down: 5000 at 48000 Hz is 240 frames. The product needs 64
    // bits, since 100000 * 48000 is already more than 32 bits hold.
    snd_pcm_uframes_t periodFrames = std::uint64_t{period} * rate_ / 1000000;
    snd_pcm_uframes_t bufferFrames = std::uint64_t{buffer} * rate_ / 1000000;
    // Each call narrows the set of configurations left, and the first failure skips the rest.
    // Access, format, channels and rate must match exactly; the two sizes may only come near what
    // was asked. Nothing reaches the device until pcm_hw_params.
    int result = Alsa().pcm_hw_params_any(pcm_, hw.get());
    // Limits the choice to rates the hardware really runs at, so no plugin resamples behind the
    // stream.
    if (result >= 0) result = Alsa().pcm_hw_params_set_rate_resample(pcm_, hw.get(), 0);
    if (result >= 0) result = Alsa().pcm_hw_params_set_access(pcm_, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED);
    if (result >= 0) result = Alsa().pcm_hw_params_set_format(pcm_, hw.get(), PcmFormatOf(samples));
    if (result >= 0) result = Alsa().pcm_hw_params_set_channels(pcm_, hw.get(), samples.channels);
    if (result >= 0) result = Alsa().pcm_hw_params_set_rate(pcm_, hw.get(), rate_, 0);
    if (result >= 0) result = Alsa().pcm_hw_params_set_period_size_near(pcm_, hw.get(), &periodFrames, nullptr);
    if (result >= 0) result = Alsa().pcm_hw_params_set_buffer_size_near(pcm_, hw.get(), &bufferFrames);
    if (result >= 0) result = Alsa().pcm_hw_params(pcm_, hw.get());
    if (result < 0) {
        *why = "the device does not take " + std::to_string(samples.channels) + " channels of " +
               std::to_string(samples.containerBits) + "-bit samples at " + std::to_string(rate_) + " Hz (" +
               AlsaSaid(result) + ")";
        return E_FAIL;
    }
    // Reads back what the device granted, which may differ from the request; the streams size
    // their buffers and waits by these.
    Alsa().pcm_hw_params_get_period_size(hw.get(), &periodFrames_, nullptr);
    Alsa().pcm_hw_params_get_buffer_size(hw.get(), &bufferFrames_);

    snd_pcm_sw_params_t* swRaw = nullptr;
    if (const int made = Alsa().pcm_sw_params_malloc(&swRaw); made < 0) {
        *why = AlsaSaid(made);
        return E_OUTOFMEMORY;
    }
    const std::unique_ptr<snd_pcm_sw_params_t, Freed<snd_pcm_sw_params_t, FreeSw>> sw(swRaw);
    result = Alsa().pcm_sw_params_current(pcm_, sw.get());
    // The descriptors report ready once a whole period can be moved, not for each frame. The start
    // threshold set next is one frame more than the buffer holds, 961 for 960, so no amount of
    // queued audio starts the device by itself.
    if (result >= 0) result = Alsa().pcm_sw_params_set_avail_min(pcm_, sw.get(), periodFrames_);
    // Started by the stream itself, when the graph runs.
    if (result >= 0) result = Alsa().pcm_sw_params_set_start_threshold(pcm_, sw.get(), bufferFrames_ + 1);
    if (result >= 0) result = Alsa().pcm_sw_params_set_tstamp_mode(pcm_, sw.get(), SND_PCM_TSTAMP_ENABLE);
    // LastTrigger compares these stamps with Now, which reads CLOCK_MONOTONIC.
    if (result >= 0) result = Alsa().pcm_sw_params_set_tstamp_type(pcm_, sw.get(), SND_PCM_TSTAMP_TYPE_MONOTONIC);
    if (result >= 0) result = Alsa().pcm_sw_params(pcm_, sw.get());
    if (result < 0) {
        *why = AlsaSaid(result);
        return E_FAIL;
    }
    const int count = Alsa().pcm_poll_descriptors_count(pcm_);
    if (count <= 0) {
        *why = "the device gives nothing to wait on";
        return E_FAIL;
    }
    // Slot 0 is the eventfd and the PCM's descriptors follow from slot 1. Wait depends on this
    // order: polling a count of 1 leaves the PCM out.
    fds_.assign(static_cast<std::size_t>(count) + 1, pollfd{});
    fds_[0] = {wake_, POLLIN, 0};
    Alsa().pcm_poll_descriptors(pcm_, fds_.data() + 1, static_cast<unsigned>(count));
    return S_OK;
}

bool AlsaPcm::Wait(int timeout, bool onPcm) {
    const nfds_t count = onPcm ? fds_.size() : 1;
    // Cleared first, so that a poll that fails cannot leave an earlier round's events to be taken
    // for new ones.
    for (pollfd& fd : fds_) fd.revents = 0;
    const int ready = poll(fds_.data(), count, timeout);
    // The eventfd's own share is taken off: woken alone, ready is 1 and 1 > 1 is false; with one
    // PCM descriptor as well, 2 > 1 is true. A timeout (0) or an error (-1) gives false.
    stirred_ = ready > (fds_[0].revents != 0 ? 1 : 0);
    if (fds_[0].revents != 0) {
        std::uint64_t ignored = 0;
        // Reading sets the counter back to zero, so several wakes before this point count as one.
        // Left unread, it would end every later poll at once.
        [[maybe_unused]] const ssize_t read = ::read(wake_, &ignored, sizeof ignored);
    }
    if (ready <= 0 || !onPcm) return false;
    unsigned short events = 0;
    // A plugin's raw poll events need not mean what they say, so ALSA translates them into the
    // PCM's own.
    Alsa().pcm_poll_descriptors_revents(pcm_, fds_.data() + 1, static_cast<unsigned>(fds_.size() - 1), &events);
    return events != 0;
}

void AlsaPcm::Wake() {
    const std::uint64_t one = 1;
    // The counter keeps a wake sent before the thread sleeps, so the next Wait returns at once. If
    // the counter is too full to add to, the write fails, but the descriptor is readable already.
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

std::chrono::nanoseconds AlsaPcm::Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

AlsaPcm::Trigger AlsaPcm::LastTrigger() const {
    const auto now = Now();
    // Without a status to read, the trigger counts as happening now with no frames held.
    if (status_ == nullptr || Alsa().pcm_status(pcm_, status_) < 0) return {now};
    snd_htimestamp_t trigger{};
    Alsa().pcm_status_get_trigger_htstamp(status_, &trigger);
    const auto at = std::chrono::seconds(trigger.tv_sec) + std::chrono::nanoseconds(trigger.tv_nsec);
    // A PCM that keeps no time of its own (some plugins) leaves it empty.
    return {at.count() == 0 || at > now ? now : at, Alsa().pcm_status_get_avail(status_)};
}

}  // namespace platform::alsa
