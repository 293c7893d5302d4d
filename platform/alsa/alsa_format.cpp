/*
 * Translates sample formats and speaker positions between ALSA's constants and the seam's, and
 * settles on a default format for an open PCM. DescribePcm tests formats, rates and channel counts
 * against the PCM's hardware parameters, then uses the channel count it chose to pick a channel
 * map, which SpeakersOf translates; UsualSpeakers fills in without one. PcmFormatOf goes the other
 * way, from a stream's samples to ALSA's constant. The PCM is only queried: no parameters are
 * installed on it here.
 */
#include "platform/alsa/alsa_format.h"

#include <algorithm>
#include <memory>

#include "platform/audio/sample_format.h"

namespace platform::alsa {

namespace {

using audio::Speaker;

struct Position {
    unsigned alsa;
    Speaker speaker;
};

constexpr Position kPositions[] = {
    {SND_CHMAP_MONO, Speaker::FrontCenter},
    {SND_CHMAP_FL, Speaker::FrontLeft},
    {SND_CHMAP_FR, Speaker::FrontRight},
    {SND_CHMAP_FC, Speaker::FrontCenter},
    {SND_CHMAP_LFE, Speaker::LowFrequency},
    {SND_CHMAP_RL, Speaker::BackLeft},
    {SND_CHMAP_RR, Speaker::BackRight},
    {SND_CHMAP_FLC, Speaker::FrontLeftOfCenter},
    {SND_CHMAP_FRC, Speaker::FrontRightOfCenter},
    {SND_CHMAP_RC, Speaker::BackCenter},
    {SND_CHMAP_SL, Speaker::SideLeft},
    {SND_CHMAP_SR, Speaker::SideRight},
    {SND_CHMAP_TC, Speaker::TopCenter},
    {SND_CHMAP_TFL, Speaker::TopFrontLeft},
    {SND_CHMAP_TFC, Speaker::TopFrontCenter},
    {SND_CHMAP_TFR, Speaker::TopFrontRight},
    {SND_CHMAP_TRL, Speaker::TopBackLeft},
    {SND_CHMAP_TRC, Speaker::TopBackCenter},
    {SND_CHMAP_TRR, Speaker::TopBackRight},
};

// ALSA's order for a PCM that names no positions: front, rear, centre and LFE, side.
std::vector<Speaker> UsualSpeakers(unsigned channels) {
    if (channels == 1) return {Speaker::FrontCenter};
    const Speaker usual[] = {Speaker::FrontLeft,   Speaker::FrontRight,   Speaker::BackLeft, Speaker::BackRight,
                             Speaker::FrontCenter, Speaker::LowFrequency, Speaker::SideLeft, Speaker::SideRight};
    // Other counts still get one entry per channel: 3 gives three kUnnamed, while 6 gives the
    // front pair, the back pair, centre and LFE. The check also keeps usual + channels within the
    // eight entries.
    if (channels != 2 && channels != 4 && channels != 6 && channels != 8)
        return std::vector<Speaker>(channels, Speaker::kUnnamed);
    return {usual, usual + channels};
}

struct Offered {
    snd_pcm_format_t format;
    audio::KeptSamples kept;
};

// In the order the device's own format is looked for.
constexpr Offered kOffered[] = {
    {SND_PCM_FORMAT_S16_LE, audio::KeptSamples::Int16}, {SND_PCM_FORMAT_S24_3LE, audio::KeptSamples::Int24},
    {SND_PCM_FORMAT_S32_LE, audio::KeptSamples::Int32}, {SND_PCM_FORMAT_FLOAT_LE, audio::KeptSamples::Float32},
    {SND_PCM_FORMAT_S24_LE, audio::KeptSamples::Int24}, {SND_PCM_FORMAT_U8, audio::KeptSamples::Int16},
};

}  // namespace

snd_pcm_format_t PcmFormatOf(const wavfile::WavFormat& format) {
    switch (audio::StreamSamplesOf(format)) {
        case audio::StreamSamples::U8:
            return SND_PCM_FORMAT_U8;
        case audio::StreamSamples::S16:
            return SND_PCM_FORMAT_S16_LE;
        case audio::StreamSamples::S24:
            return SND_PCM_FORMAT_S24_3LE;
        case audio::StreamSamples::S32:
            return SND_PCM_FORMAT_S32_LE;
        case audio::StreamSamples::F32:
            return SND_PCM_FORMAT_FLOAT_LE;
    }
    return SND_PCM_FORMAT_S16_LE;
}

std::vector<Speaker> SpeakersOf(const snd_pcm_chmap_t& map) {
    std::vector<Speaker> speakers;
    for (unsigned i = 0; i < map.channels; ++i) {
        // The upper bits carry flags such as inverted phase; left in, they would keep a known
        // position from matching.
        const unsigned position = map.pos[i] & SND_CHMAP_POSITION_MASK;
        const auto* found = std::find_if(std::begin(kPositions), std::end(kPositions),
                                         [&](const Position& known) { return known.alsa == position; });
        // An unknown position still takes its place, so entry i stays the speaker of channel i.
        speakers.push_back(found != std::end(kPositions) ? found->speaker : Speaker::kUnnamed);
    }
    return speakers;
}

void DescribePcm(snd_pcm_t* pcm, audio::Device* device) {
    snd_pcm_hw_params_t* params = nullptr;
    // These values stand when the parameters cannot be had: unknown samples, 48000 Hz, two
    // channels.
    audio::KeptSamples kept = audio::KeptSamples::Unknown;
    unsigned rate = 48000;
    unsigned channels = 2;
    if (Alsa().pcm_hw_params_malloc(&params) == 0) {
        std::unique_ptr<snd_pcm_hw_params_t, decltype(Alsa().pcm_hw_params_free)> held(params,
                                                                                       Alsa().pcm_hw_params_free);
        if (Alsa().pcm_hw_params_any(pcm, params) >= 0) {
            for (const Offered& offered : kOffered) {
                // The test returns 0 for a format the PCM takes, so the first hit in kOffered
                // wins: S16_LE before S32_LE where both are offered. Testing does not narrow
                // params, so the rate and channel tests below still see the full range.
                if (Alsa().pcm_hw_params_test_format(pcm, params, offered.format) != 0) continue;
                kept = offered.kept;
                break;
            }
            if (Alsa().pcm_hw_params_test_rate(pcm, params, 48000, 0) != 0) {
                if (Alsa().pcm_hw_params_test_rate(pcm, params, 44100, 0) == 0) {
                    rate = 44100;
                } else {
                    int dir = 0;
                    Alsa().pcm_hw_params_get_rate_max(params, &rate, &dir);
                    // A PCM that goes no higher than 16000 Hz gets 16000; one whose maximum is
                    // 384000 gets 192000.
                    rate = std::min(rate, 192000u);
                }
            }
            // Stereo where the PCM takes it, otherwise its fewest channels: 1 for a mono
            // microphone, 4 for a device that starts at four.
            if (Alsa().pcm_hw_params_test_channels(pcm, params, 2) != 0)
                Alsa().pcm_hw_params_get_channels_min(params, &channels);
        }
    }
    device->speakers.clear();
    if (snd_pcm_chmap_query_t** maps = Alsa().pcm_query_chmaps(pcm); maps != nullptr) {
        // The first map the PCM offers for the channel count chosen, if any.
        for (snd_pcm_chmap_query_t** map = maps; *map != nullptr; ++map) {
            if ((*map)->map.channels != channels) continue;
            device->speakers = SpeakersOf((*map)->map);
            break;
        }
        // SpeakersOf has put the positions into a vector of its own, so the maps can go.
        Alsa().pcm_free_chmaps(maps);
    }
    // This also covers a PCM that has maps, but none for the chosen count.
    if (device->speakers.empty()) device->speakers = UsualSpeakers(channels);
    device->format = audio::KeptFormat(kept, rate, static_cast<std::uint16_t>(channels));
}

}  // namespace platform::alsa
