/*
 * Translates between PipeWire's format parameters and the program's own WAV formats and speakers.
 * ReadNodeFormat and ReadOfferedFormats gather what a node says into one NodeFormat, from which
 * DeviceFormatOf picks the format to keep. SpeakersOf and PositionsOf map channels each way
 * through one table, and BuildStreamFormat turns a chosen format and its positions into the
 * parameter offered for a stream. No state is kept between calls except what the caller holds in
 * NodeFormat.
 */
#include "platform/pipewire/pipewire_format.h"

#include <algorithm>
#include <iterator>

#include <spa/debug/types.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/type-info.h>
#include <spa/param/format.h>
#include <spa/pod/iter.h>

#include "platform/audio/sample_format.h"

namespace platform::pipewire {

namespace {

using audio::Speaker;

// One row serves both directions. FrontCenter stands in two rows, mono and centre, and the mono
// row must stay first because PositionsOf starts its search just after it.
struct PositionName {
    std::uint32_t position;
    Speaker speaker;
};

// A mono channel is the centre one, as a one-channel WAV file states it.
constexpr PositionName kPositions[] = {
    {SPA_AUDIO_CHANNEL_MONO, Speaker::FrontCenter},
    {SPA_AUDIO_CHANNEL_FL, Speaker::FrontLeft},
    {SPA_AUDIO_CHANNEL_FR, Speaker::FrontRight},
    {SPA_AUDIO_CHANNEL_FC, Speaker::FrontCenter},
    {SPA_AUDIO_CHANNEL_LFE, Speaker::LowFrequency},
    {SPA_AUDIO_CHANNEL_RL, Speaker::BackLeft},
    {SPA_AUDIO_CHANNEL_RR, Speaker::BackRight},
    {SPA_AUDIO_CHANNEL_FLC, Speaker::FrontLeftOfCenter},
    {SPA_AUDIO_CHANNEL_FRC, Speaker::FrontRightOfCenter},
    {SPA_AUDIO_CHANNEL_RC, Speaker::BackCenter},
    {SPA_AUDIO_CHANNEL_SL, Speaker::SideLeft},
    {SPA_AUDIO_CHANNEL_SR, Speaker::SideRight},
    {SPA_AUDIO_CHANNEL_TC, Speaker::TopCenter},
    {SPA_AUDIO_CHANNEL_TFL, Speaker::TopFrontLeft},
    {SPA_AUDIO_CHANNEL_TFC, Speaker::TopFrontCenter},
    {SPA_AUDIO_CHANNEL_TFR, Speaker::TopFrontRight},
    {SPA_AUDIO_CHANNEL_TRL, Speaker::TopBackLeft},
    {SPA_AUDIO_CHANNEL_TRC, Speaker::TopBackCenter},
    {SPA_AUDIO_CHANNEL_TRR, Speaker::TopBackRight},
};

// The preferred value of a property: the value itself, or the default of a choice.
const spa_pod* Preferred(const spa_pod_prop* prop) {
    // The count and the kind of choice are needed by the call but not here: the returned pod is
    // the first value, which in a choice is the default.
    uint32_t count = 0, choice = 0;
    return spa_pod_get_values(&prop->value, &count, &choice);
}

// Every value of an id property: the value itself, or the default and the alternatives
// of a choice, which follow each other in its body.
std::vector<std::uint32_t> IdValues(const spa_pod_prop* prop) {
    uint32_t count = 0, choice = 0;
    const spa_pod* first = spa_pod_get_values(&prop->value, &count, &choice);
    // The type and size are checked before the body is read as an array of 32-bit ids; a property
    // of another type gives an empty list.
    if (first == nullptr || first->type != SPA_TYPE_Id || first->size < sizeof(std::uint32_t)) return {};
    const auto* ids = static_cast<const std::uint32_t*>(SPA_POD_BODY_CONST(first));
    return {ids, ids + count};
}

// The parameter as an object that describes raw audio; null for anything else.
const spa_pod_object* RawAudio(const spa_pod* param) {
    uint32_t mediaType = 0, mediaSubtype = 0;
    // The order matters: the pointer is tested first, then the pod's kind, and only then is it
    // parsed as a format. The object test is also what makes the cast below valid.
    if (param == nullptr || !spa_pod_is_object(param) || spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_audio || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
        return nullptr;
    return reinterpret_cast<const spa_pod_object*>(param);
}

// Keeps the order of first appearance, since DeviceFormatOf takes the first integer format it
// meets. In an enumerated choice the default usually appears again among the alternatives, so S16,
// S16, F32 is stored as S16, F32. The list also grows across calls, without repeats.
void AddOffered(const spa_pod_prop* formatProp, NodeFormat* format) {
    for (const std::uint32_t offered : IdValues(formatProp)) {
        if (std::find(format->offered.begin(), format->offered.end(), offered) == format->offered.end())
            format->offered.push_back(offered);
    }
}

// How a sample format of PipeWire's is kept, read from its name as audio.format states
// one, so both servers' formats go through one ladder.
audio::KeptSamples KeptSamplesOf(std::uint32_t sampleFormat) {
    // The lookup gives null for an id the table doesn't hold, so an empty name is passed on in its
    // place.
    const char* name = spa_debug_type_find_short_name(spa_type_audio_format, sampleFormat);
    return audio::KeptSamplesNamed(name != nullptr ? name : "");
}

// By audio::StreamSamples.
constexpr spa_audio_format kStreamSamples[] = {SPA_AUDIO_FORMAT_U8, SPA_AUDIO_FORMAT_S16, SPA_AUDIO_FORMAT_S24,
                                               SPA_AUDIO_FORMAT_S32, SPA_AUDIO_FORMAT_F32};

}  // namespace

// Fills in what the parameter states and leaves the other fields as they were, so a partial
// parameter doesn't wipe out earlier values. False means only that it isn't raw audio; a property
// that is absent or can't be read is skipped.
bool ReadNodeFormat(const spa_pod* param, NodeFormat* format) {
    const spa_pod_object* object = RawAudio(param);
    if (object == nullptr) return false;
    if (const spa_pod_prop* prop = spa_pod_object_find_prop(object, nullptr, SPA_FORMAT_AUDIO_format)) {
        uint32_t id = 0;
        if (spa_pod_get_id(Preferred(prop), &id) == 0) format->sampleFormat = id;
        AddOffered(prop, format);
    }
    if (const spa_pod_prop* prop = spa_pod_object_find_prop(object, nullptr, SPA_FORMAT_AUDIO_rate)) {
        int32_t rate = 0;
        // The pod holds a signed integer, so zero and negative rates are dropped before the cast
        // could turn them into huge ones.
        if (spa_pod_get_int(Preferred(prop), &rate) == 0 && rate > 0) format->rate = static_cast<std::uint32_t>(rate);
    }
    if (const spa_pod_prop* prop = spa_pod_object_find_prop(object, nullptr, SPA_FORMAT_AUDIO_position)) {
        uint32_t positions[SPA_AUDIO_MAX_CHANNELS];
        // Copies no more than the array holds and returns how many it copied; with none, the
        // earlier positions stay.
        const uint32_t count = spa_pod_copy_array(Preferred(prop), SPA_TYPE_Id, positions, SPA_AUDIO_MAX_CHANNELS);
        if (count > 0) format->positions.assign(positions, positions + count);
    }
    // A node that states a count but no positions has channels of no particular speaker.
    int32_t channels = 0;
    // Must come after the positions are read, because the count overrules them. A count of 2 with
    // FL and FR keeps both, while a count of 2 with no positions, or with six, gives two unknown
    // channels. This keeps positions.size() usable as the channel count in DeviceFormatOf.
    if (const spa_pod_prop* prop = spa_pod_object_find_prop(object, nullptr, SPA_FORMAT_AUDIO_channels);
        prop != nullptr && spa_pod_get_int(Preferred(prop), &channels) == 0 && channels > 0 &&
        format->positions.size() != static_cast<std::size_t>(channels))
        format->positions.assign(static_cast<std::size_t>(channels), SPA_AUDIO_CHANNEL_UNKNOWN);
    return true;
}

// Adds to the offered list alone: these are formats the node could use, so its current format,
// rate and positions stay untouched.
bool ReadOfferedFormats(const spa_pod* param, NodeFormat* format) {
    const spa_pod_object* object = RawAudio(param);
    if (object == nullptr) return false;
    if (const spa_pod_prop* prop = spa_pod_object_find_prop(object, nullptr, SPA_FORMAT_AUDIO_format))
        AddOffered(prop, format);
    return true;
}

// Tries the sources in order: an integer format in stated, the first integer format offered, then
// an integer sampleFormat. A stated Float32 skips the search, so integer offers can't override it.
// With nothing stated and offers of a float format followed by an integer one, the integer one is
// chosen.
wavfile::WavFormat DeviceFormatOf(const NodeFormat& node) {
    const auto rate = node.rate;
    const auto channels = static_cast<std::uint16_t>(node.positions.size());
    if (audio::IsInteger(node.stated)) return audio::KeptFormat(node.stated, rate, channels);
    if (node.stated != audio::KeptSamples::Float32) {
        for (const std::uint32_t offered : node.offered) {
            if (const audio::KeptSamples kept = KeptSamplesOf(offered); audio::IsInteger(kept))
                return audio::KeptFormat(kept, rate, channels);
        }
        if (const audio::KeptSamples kept = KeptSamplesOf(node.sampleFormat); audio::IsInteger(kept))
            return audio::KeptFormat(kept, rate, channels);
    }
    // Floats, and what the node did not say: the server works in 32-bit floats.
    return audio::KeptFormat(audio::KeptSamples::Float32, rate, channels);
}

// Gives one speaker for each position, in the same order, so indexes still match the channels. A
// position outside the table becomes kUnnamed instead of being left out.
std::vector<Speaker> SpeakersOf(std::span<const std::uint32_t> positions) {
    std::vector<Speaker> speakers;
    for (const std::uint32_t position : positions) {
        const auto* found = std::find_if(std::begin(kPositions), std::end(kPositions),
                                         [&](const PositionName& name) { return name.position == position; });
        speakers.push_back(found != std::end(kPositions) ? found->speaker : Speaker::kUnnamed);
    }
    return speakers;
}

std::vector<std::uint32_t> PositionsOf(std::span<const Speaker> speakers) {
    std::vector<std::uint32_t> positions;
    std::uint32_t aux = 0;
    for (const Speaker speaker : speakers) {
        if (speaker == Speaker::kUnnamed) {
            // Unnamed speakers get auxiliary channels numbered among themselves, not by index:
            // FrontLeft, kUnnamed, kUnnamed gives FL, AUX0, AUX1. An unknown position that went
            // through SpeakersOf therefore comes back as an auxiliary channel, not as unknown.
            positions.push_back(SPA_AUDIO_CHANNEL_START_Aux + aux++);
            continue;
        }
        // Skips the mono entry: a centre channel is asked for as the centre.
        const auto* found = std::find_if(std::begin(kPositions) + 1, std::end(kPositions),
                                         [&](const PositionName& name) { return name.speaker == speaker; });
        positions.push_back(found->position);
    }
    return positions;
}

// The result is built in the builder's buffer, so it is valid only while that buffer is.
const spa_pod* BuildStreamFormat(spa_pod_builder* builder, const wavfile::WavFormat& samples,
                                 std::span<const std::uint32_t> positions) {
    spa_audio_info_raw info{};
    // The enum's value is the index, so kStreamSamples must keep the order of
    // audio::StreamSamples.
    info.format = kStreamSamples[static_cast<std::size_t>(audio::StreamSamplesOf(samples))];
    info.rate = samples.rate;
    // Capped at the size of info.position, which the loop below fills.
    info.channels = std::min<std::uint32_t>(samples.channels, SPA_AUDIO_MAX_CHANNELS);
    // A single unknown position makes the whole stream unpositioned, and the built format then
    // carries a channel count without a position list.
    const bool named = std::none_of(positions.begin(), positions.end(),
                                    [](std::uint32_t position) { return position == SPA_AUDIO_CHANNEL_UNKNOWN; });
    if (!named) info.flags |= SPA_AUDIO_FLAG_UNPOSITIONED;
    // Stops at the shorter of the two: 2 channels with 6 positions copies the first two.
    for (std::uint32_t i = 0; i < info.channels && i < positions.size(); ++i) info.position[i] = positions[i];
    return spa_format_audio_raw_build(builder, SPA_PARAM_EnumFormat, &info);
}

}  // namespace platform::pipewire
