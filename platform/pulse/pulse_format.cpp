/*
 * Translates both ways between PulseAudio's sample formats and channel maps and the audio seam's
 * own terms. One position table serves both directions of the speaker translation, and small
 * switches and arrays serve the sample formats. The functions keep no state and make no libpulse
 * calls, so they need neither the loop's lock nor the loaded library.
 */
#include "platform/pulse/pulse_format.h"

#include <algorithm>
#include <iterator>

#include "platform/audio/sample_format.h"

namespace platform::pulse {

namespace {

using audio::Speaker;

// One row of the table that SpeakersOf searches by position and ChannelMapOf by speaker. The mono
// row has to stay first: ChannelMapOf starts its search at the second row to pass over it.
struct PositionName {
    pa_channel_position_t position;
    Speaker speaker;
};

// A mono channel is the centre one, as a one-channel WAV file states it.
constexpr PositionName kPositions[] = {
    {PA_CHANNEL_POSITION_MONO, Speaker::FrontCenter},
    {PA_CHANNEL_POSITION_FRONT_LEFT, Speaker::FrontLeft},
    {PA_CHANNEL_POSITION_FRONT_RIGHT, Speaker::FrontRight},
    {PA_CHANNEL_POSITION_FRONT_CENTER, Speaker::FrontCenter},
    {PA_CHANNEL_POSITION_LFE, Speaker::LowFrequency},
    {PA_CHANNEL_POSITION_REAR_LEFT, Speaker::BackLeft},
    {PA_CHANNEL_POSITION_REAR_RIGHT, Speaker::BackRight},
    {PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER, Speaker::FrontLeftOfCenter},
    {PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER, Speaker::FrontRightOfCenter},
    {PA_CHANNEL_POSITION_REAR_CENTER, Speaker::BackCenter},
    {PA_CHANNEL_POSITION_SIDE_LEFT, Speaker::SideLeft},
    {PA_CHANNEL_POSITION_SIDE_RIGHT, Speaker::SideRight},
    {PA_CHANNEL_POSITION_TOP_CENTER, Speaker::TopCenter},
    {PA_CHANNEL_POSITION_TOP_FRONT_LEFT, Speaker::TopFrontLeft},
    {PA_CHANNEL_POSITION_TOP_FRONT_CENTER, Speaker::TopFrontCenter},
    {PA_CHANNEL_POSITION_TOP_FRONT_RIGHT, Speaker::TopFrontRight},
    {PA_CHANNEL_POSITION_TOP_REAR_LEFT, Speaker::TopBackLeft},
    {PA_CHANNEL_POSITION_TOP_REAR_CENTER, Speaker::TopBackCenter},
    {PA_CHANNEL_POSITION_TOP_REAR_RIGHT, Speaker::TopBackRight},
};

// By audio::StreamSamples.
constexpr pa_sample_format_t kStreamSamples[] = {PA_SAMPLE_U8, PA_SAMPLE_S16LE, PA_SAMPLE_S24LE, PA_SAMPLE_S32LE,
                                                 PA_SAMPLE_FLOAT32LE};

// Looks at sample width and kind only: byte order is dropped, and 24 bits held in a 32-bit word
// count as Int24. The remaining formats, 8-bit and companded ones among them, are kept as Int16.
audio::KeptSamples KeptSamplesOf(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
            return audio::KeptSamples::Int24;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
            return audio::KeptSamples::Int32;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
            return audio::KeptSamples::Float32;
        default:
            return audio::KeptSamples::Int16;
    }
}

}  // namespace

wavfile::WavFormat DeviceFormatOf(const pa_sample_spec& spec, const char* stated) {
    audio::KeptSamples kept = audio::KeptSamplesNamed(stated != nullptr ? stated : "");
    // The stated name wins only when it yields an integer format or Float32; any other result
    // falls back to the listed format. With no usable name, a PA_SAMPLE_S24_32LE source at 48000
    // Hz with 2 channels is kept as Int24 at that rate and count.
    if (!audio::IsInteger(kept) && kept != audio::KeptSamples::Float32) kept = KeptSamplesOf(spec.format);
    return audio::KeptFormat(kept, spec.rate, spec.channels);
}

pa_sample_spec SampleSpecOf(const wavfile::WavFormat& format) {
    pa_sample_spec spec{};
    spec.rate = format.rate;
    spec.channels = static_cast<std::uint8_t>(format.channels);
    // The enumerator is used as the index, so kStreamSamples must keep the order of
    // audio::StreamSamples.
    spec.format = kStreamSamples[static_cast<std::size_t>(audio::StreamSamplesOf(format))];
    return spec;
}

std::vector<Speaker> SpeakersOf(const pa_channel_map& map) {
    std::vector<Speaker> speakers;
    for (unsigned i = 0; i < map.channels; ++i) {
        const auto* found = std::find_if(std::begin(kPositions), std::end(kPositions),
                                         [&](const PositionName& name) { return name.position == map.map[i]; });
        // An unmatched position still adds an entry, so that speakers[i] keeps describing channel
        // i.
        speakers.push_back(found != std::end(kPositions) ? found->speaker : Speaker::kUnnamed);
    }
    return speakers;
}

// Not an exact inverse of SpeakersOf: mono comes back as front centre, and unnamed channels are
// numbered afresh.
pa_channel_map ChannelMapOf(std::span<const Speaker> speakers) {
    pa_channel_map map{};
    map.channels = static_cast<std::uint8_t>(std::min<std::size_t>(speakers.size(), PA_CHANNELS_MAX));
    int aux = 0;
    for (unsigned i = 0; i < map.channels; ++i) {
        if (speakers[i] == Speaker::kUnnamed) {
            // Counts unnamed channels, not indexes: front left, unnamed, front right, unnamed
            // gives front left, AUX0, front right, AUX1.
            map.map[i] = static_cast<pa_channel_position_t>(PA_CHANNEL_POSITION_AUX0 + aux++);
            continue;
        }
        // Skips the mono entry: a centre channel is asked for as the centre.
        const auto* found = std::find_if(std::begin(kPositions) + 1, std::end(kPositions),
                                         [&](const PositionName& name) { return name.speaker == speakers[i]; });
        map.map[i] = found->position;
    }
    return map;
}

pa_channel_map ChannelMapOf(std::span<const std::uint32_t> serverPositions) {
    pa_channel_map map{};
    // The map's array is fixed at PA_CHANNELS_MAX entries, so channels beyond that are left out.
    map.channels = static_cast<std::uint8_t>(std::min<std::size_t>(serverPositions.size(), PA_CHANNELS_MAX));
    for (unsigned i = 0; i < map.channels; ++i) map.map[i] = static_cast<pa_channel_position_t>(serverPositions[i]);
    return map;
}

}  // namespace platform::pulse
