// A microphone for the ALSA rig that fails as hardware does, loaded by libasound as
// the PCM type "rigmic" (libasound_module_pcm_rigmic.so, named in the rig's .asoundrc).
// ALSA's PulseAudio plugin keeps what a stopped program did not read, as the server
// does, so no overrun or suspension ever reaches a program through it; this one runs on
// the monotonic clock as a sound card runs on its crystal, and carries the rig's signal
// (signal.h) by that clock: frame f of the signal is captured f / rate seconds after
// the PCM was opened, whether or not anyone reads it.
//
//   pcm.mic {
//       type rigmic
//       format S16_LE         # the one sample format, rate and channel count offered
//       rate 48000
//       channels 2
//       chmap "FL,FR"         # optional: the one channel map offered
//       present "<path>"      # optional: the device is there while this file is
//       suspend "<path>"      # optional: the device is suspended while this file is
//       lock "<path>"         # optional: one opener at a time (flock on this file)
//   }
//
// Like the hardware, a capture not read for a whole buffer stops (-EPIPE), a suspended
// one says -ESTRPIPE and resumes with what it held, and a removed one -ENODEV; a second
// opener while one holds the lock is refused with -EBUSY. Test-only: never shipped.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/rig/signal.h"

namespace {

constexpr double kSineFrequency = 1000.0;

std::int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

bool Exists(const std::string& path) { return path.empty() || access(path.c_str(), F_OK) == 0; }

struct RigMic {
    snd_pcm_ioplug_t io{};
    snd_pcm_format_t format = SND_PCM_FORMAT_S16_LE;
    rig::SampleFormat samples = rig::SampleFormat::kS16;
    unsigned rate = 48000;
    unsigned channels = 2;
    snd_pcm_chmap_t* chmap = nullptr;
    std::string present;
    std::string suspend;
    int lock = -1;
    int timer = -1;
    std::int64_t origin = NowNs();
    snd_pcm_uframes_t availMin = 1;

    // The stream since its start: the clock's frame it began at, the clock's frames it
    // did not capture while suspended (each resume begins a segment further on), what was
    // read, and what it held when it stopped capturing.
    std::int64_t startFrame = 0;
    std::int64_t skipped = 0;
    struct Segment {
        std::uint64_t from;
        std::int64_t skipped;
    };
    std::vector<Segment> segments;
    std::uint64_t read = 0;
    std::uint64_t frozen = 0;
    std::int64_t suspendedAt = 0;

    std::int64_t ClockFrame(std::int64_t ns) const { return (ns - origin) * rate / 1000000000; }
    std::uint64_t Captured() const {
        if (io.state != SND_PCM_STATE_RUNNING) return frozen;
        const std::int64_t frames = ClockFrame(NowNs()) - startFrame - skipped;
        return frames > 0 ? static_cast<std::uint64_t>(frames) : 0;
    }
    void Arm(bool on) {
        itimerspec period{};
        if (on) {
            const long ns = static_cast<long>(std::uint64_t{io.period_size} * 1000000000 / rate);
            period.it_interval = {ns / 1000000000, ns % 1000000000};
            period.it_value = period.it_interval;
        }
        timerfd_settime(timer, 0, &period, nullptr);
    }
};

RigMic* Of(snd_pcm_ioplug_t* io) { return static_cast<RigMic*>(io->private_data); }

int Start(snd_pcm_ioplug_t* io) {
    RigMic* mic = Of(io);
    mic->startFrame = mic->ClockFrame(NowNs());
    mic->skipped = 0;
    mic->segments.assign(1, {0, 0});
    mic->read = 0;
    mic->Arm(true);
    return 0;
}

int Stop(snd_pcm_ioplug_t* io) {
    RigMic* mic = Of(io);
    mic->frozen = mic->read;
    mic->Arm(false);
    return 0;
}

int Prepare(snd_pcm_ioplug_t* io) {
    RigMic* mic = Of(io);
    mic->read = 0;
    mic->frozen = 0;
    return 0;
}

// Where the stream stands, a state of the device's own noticed on the way.
snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
    RigMic* mic = Of(io);
    if (io->state == SND_PCM_STATE_RUNNING || io->state == SND_PCM_STATE_SUSPENDED) {
        if (!Exists(mic->present)) {
            mic->frozen = mic->Captured();
            mic->Arm(false);
            snd_pcm_ioplug_set_state(io, SND_PCM_STATE_DISCONNECTED);
        } else if (io->state == SND_PCM_STATE_RUNNING && !mic->suspend.empty() && Exists(mic->suspend)) {
            mic->frozen = mic->Captured();
            mic->suspendedAt = NowNs();
            snd_pcm_ioplug_set_state(io, SND_PCM_STATE_SUSPENDED);
        }
    }
    const std::uint64_t captured = mic->Captured();
    // A whole buffer not read: the capture stops, as the hardware's does.
    if (io->state == SND_PCM_STATE_RUNNING && captured - mic->read >= io->buffer_size) {
        mic->frozen = captured;
        mic->Arm(false);
        return -EPIPE;
    }
    return static_cast<snd_pcm_sframes_t>(captured % io->buffer_size);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                           snd_pcm_uframes_t size) {
    RigMic* mic = Of(io);
    std::size_t segment = 0;
    std::uint8_t sample[4];
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
        const std::uint64_t frame = mic->read + i;
        while (segment + 1 < mic->segments.size() && mic->segments[segment + 1].from <= frame) ++segment;
        const std::int64_t clock = mic->startFrame + mic->segments[segment].skipped + static_cast<std::int64_t>(frame);
        for (unsigned c = 0; c < mic->channels; ++c) {
            const std::int32_t wide =
                rig::SignalWide(clock, static_cast<int>(c), mic->samples, mic->rate, kSineFrequency);
            rig::EncodeSamples(&wide, 1, mic->samples, sample);
            const snd_pcm_channel_area_t& area = areas[c];
            auto* at = static_cast<std::uint8_t*>(area.addr) + (area.first + (offset + i) * area.step) / 8;
            std::memcpy(at, sample, static_cast<std::size_t>(rig::BytesPerSample(mic->samples)));
        }
    }
    mic->read += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

int Resume(snd_pcm_ioplug_t* io) {
    RigMic* mic = Of(io);
    if (Exists(mic->suspend)) return -EAGAIN;
    mic->skipped += mic->ClockFrame(NowNs()) - mic->ClockFrame(mic->suspendedAt);
    mic->segments.push_back({mic->frozen, mic->skipped});
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_RUNNING);
    return 0;
}

int SwParams(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
    snd_pcm_sw_params_get_avail_min(params, &Of(io)->availMin);
    return 0;
}

int PollRevents(snd_pcm_ioplug_t* io, struct pollfd* fds, unsigned int count, unsigned short* revents) {
    RigMic* mic = Of(io);
    std::uint64_t ticks = 0;
    if (count > 0 && (fds[0].revents & POLLIN) != 0) {
        [[maybe_unused]] const ssize_t got = ::read(mic->timer, &ticks, sizeof ticks);
    }
    Pointer(io);
    if (io->state != SND_PCM_STATE_RUNNING) {
        *revents = POLLIN | POLLERR;
    } else {
        const std::uint64_t captured = mic->Captured();
        *revents = captured - mic->read >= mic->availMin ? POLLIN : 0;
    }
    return 0;
}

snd_pcm_chmap_query_t** QueryChmaps(snd_pcm_ioplug_t* io) {
    const snd_pcm_chmap_t* map = Of(io)->chmap;
    if (map == nullptr) return nullptr;
    auto** maps = static_cast<snd_pcm_chmap_query_t**>(std::calloc(2, sizeof(snd_pcm_chmap_query_t*)));
    const std::size_t bytes = sizeof(snd_pcm_chmap_query_t) + map->channels * sizeof(unsigned);
    maps[0] = static_cast<snd_pcm_chmap_query_t*>(std::malloc(bytes));
    maps[0]->type = SND_CHMAP_TYPE_FIXED;
    std::memcpy(&maps[0]->map, map, sizeof(snd_pcm_chmap_t) + map->channels * sizeof(unsigned));
    return maps;
}

snd_pcm_chmap_t* GetChmap(snd_pcm_ioplug_t* io) {
    const snd_pcm_chmap_t* map = Of(io)->chmap;
    if (map == nullptr) return nullptr;
    const std::size_t bytes = sizeof(snd_pcm_chmap_t) + map->channels * sizeof(unsigned);
    auto* copy = static_cast<snd_pcm_chmap_t*>(std::malloc(bytes));
    std::memcpy(copy, map, bytes);
    return copy;
}

void Free(RigMic* mic) {
    if (mic->timer >= 0) close(mic->timer);
    if (mic->lock >= 0) close(mic->lock);
    std::free(mic->chmap);
    delete mic;
}

int Close(snd_pcm_ioplug_t* io) {
    Free(Of(io));
    return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
    snd_pcm_ioplug_callback_t callbacks{};
    callbacks.start = Start;
    callbacks.stop = Stop;
    callbacks.pointer = Pointer;
    callbacks.transfer = Transfer;
    callbacks.close = Close;
    callbacks.sw_params = SwParams;
    callbacks.prepare = Prepare;
    callbacks.resume = Resume;
    callbacks.poll_revents = PollRevents;
    callbacks.query_chmaps = QueryChmaps;
    callbacks.get_chmap = GetChmap;
    return callbacks;
}();

bool SamplesOf(snd_pcm_format_t format, rig::SampleFormat* samples) {
    switch (format) {
        case SND_PCM_FORMAT_U8:
            *samples = rig::SampleFormat::kU8;
            return true;
        case SND_PCM_FORMAT_S16_LE:
            *samples = rig::SampleFormat::kS16;
            return true;
        case SND_PCM_FORMAT_S24_3LE:
            *samples = rig::SampleFormat::kS24;
            return true;
        case SND_PCM_FORMAT_S32_LE:
            *samples = rig::SampleFormat::kS32;
            return true;
        case SND_PCM_FORMAT_FLOAT_LE:
            *samples = rig::SampleFormat::kFloat32;
            return true;
        default:
            return false;
    }
}

int Configure(RigMic* mic, snd_config_t* conf) {
    snd_config_iterator_t i;
    snd_config_iterator_t next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* entry = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(entry, &id) < 0) continue;
        const std::string key = id;
        if (key == "comment" || key == "type" || key == "hint") continue;
        const char* text = nullptr;
        long number = 0;
        if (key == "rate" || key == "channels") {
            if (snd_config_get_integer(entry, &number) < 0 || number <= 0) return -EINVAL;
            (key == "rate" ? mic->rate : mic->channels) = static_cast<unsigned>(number);
            continue;
        }
        if (snd_config_get_string(entry, &text) < 0) return -EINVAL;
        if (key == "format") {
            mic->format = snd_pcm_format_value(text);
            if (!SamplesOf(mic->format, &mic->samples)) return -EINVAL;
        } else if (key == "chmap") {
            mic->chmap = snd_pcm_chmap_parse_string(text);
            if (mic->chmap == nullptr) return -EINVAL;
        } else if (key == "present") {
            mic->present = text;
        } else if (key == "suspend") {
            mic->suspend = text;
        } else if (key == "lock") {
            mic->lock = open(text, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (mic->lock < 0) return -errno;
            if (flock(mic->lock, LOCK_EX | LOCK_NB) < 0) return -EBUSY;
        } else {
            return -EINVAL;
        }
    }
    if (mic->chmap != nullptr && mic->chmap->channels != mic->channels) return -EINVAL;
    if (!Exists(mic->present)) return -ENODEV;
    return 0;
}

int Constrain(RigMic* mic) {
    snd_pcm_ioplug_t* io = &mic->io;
    const unsigned access = SND_PCM_ACCESS_RW_INTERLEAVED;
    const auto format = static_cast<unsigned>(mic->format);
    const unsigned frameBytes = mic->channels * static_cast<unsigned>(rig::BytesPerSample(mic->samples));
    int result = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, &access);
    if (result >= 0) result = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, &format);
    if (result >= 0)
        result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, mic->channels, mic->channels);
    if (result >= 0) result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, mic->rate, mic->rate);
    if (result >= 0)
        result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 32 * frameBytes, 1 << 20);
    if (result >= 0) result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
    return result;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(rigmic) {
    (void)root;
    if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;
    auto* mic = new RigMic;
    int result = Configure(mic, conf);
    if (result < 0) {
        Free(mic);
        return result;
    }
    mic->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (mic->timer < 0) {
        result = -errno;
        Free(mic);
        return result;
    }
    mic->io.version = SND_PCM_IOPLUG_VERSION;
    mic->io.name = "The rig's microphone";
    mic->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC;
    mic->io.poll_fd = mic->timer;
    mic->io.poll_events = POLLIN;
    mic->io.callback = &kCallbacks;
    mic->io.private_data = mic;
    result = snd_pcm_ioplug_create(&mic->io, name, stream, mode);
    if (result < 0) {
        Free(mic);
        return result;
    }
    result = Constrain(mic);
    if (result < 0) {
        snd_pcm_ioplug_delete(&mic->io);  // closes, which frees
        return result;
    }
    *pcmp = mic->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(rigmic);

}  // extern "C"
