// Sample formats and channel positions between PipeWire's terms and the seam's, and the
// format parameters of nodes and streams.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <spa/param/audio/raw.h>
#include <spa/pod/builder.h>
#include <spa/pod/pod.h>

#include "platform/audio/sample_format.h"
#include "platform/audio/sound_server.h"

namespace platform::pipewire {

// What a node says of its format, as far as it says it.
struct NodeFormat {
    std::uint32_t sampleFormat = SPA_AUDIO_FORMAT_UNKNOWN;  // the one it prefers
    std::uint32_t rate = 0;
    std::vector<std::uint32_t> positions;  // one per channel
    // Every sample format its parameters offer, in their order.
    std::vector<std::uint32_t> offered;
    // The one its audio.format property names, as PipeWire's configuration and virtual
    // devices state a device's own format; the graph may still carry it as floats.
    audio::KeptSamples stated = audio::KeptSamples::Unknown;
};

// Reads an EnumFormat or Format parameter: the preferred value of each property it
// has, over what *format held, and every sample format it offers, after those *format
// held. False for one that is no raw audio.
bool ReadNodeFormat(const spa_pod* param, NodeFormat* format);

// Reads one more EnumFormat parameter of a node: adds the sample formats it offers to
// those *format holds. False for one that is no raw audio.
bool ReadOfferedFormats(const spa_pod* param, NodeFormat* format);

// The format a capture of this node keeps in full, at its rate and channel count: the
// sample format it states, else the first one it offers that is not a float, as an
// ALSA device's node offers its own formats beside the graph's float, else the one it
// prefers. Kept as audio::KeptSamples says.
wavfile::WavFormat DeviceFormatOf(const NodeFormat& format);

std::vector<audio::Speaker> SpeakersOf(std::span<const std::uint32_t> positions);
// Unnamed channels become the auxiliary channels 0, 1, ... in their order.
std::vector<std::uint32_t> PositionsOf(std::span<const audio::Speaker> speakers);

// The format parameter of a stream carrying these samples on these channel positions.
const spa_pod* BuildStreamFormat(spa_pod_builder* builder, const wavfile::WavFormat& samples,
                                 std::span<const std::uint32_t> positions);

}  // namespace platform::pipewire
