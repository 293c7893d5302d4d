// Sample formats and channel positions between PipeWire's terms and the seam's, and the
// format parameters of nodes and streams.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <spa/param/audio/raw.h>
#include <spa/pod/builder.h>
#include <spa/pod/pod.h>

#include "platform/audio/sound_server.h"

namespace platform::pipewire {

// What a node's format parameter says, as far as it says it.
struct NodeFormat {
    std::uint32_t sampleFormat = SPA_AUDIO_FORMAT_UNKNOWN;
    std::uint32_t rate = 0;
    std::vector<std::uint32_t> positions;  // one per channel
};

// Reads an EnumFormat or Format parameter: the preferred value of each property it
// has, over what *format held. False for one that is no raw audio.
bool ReadNodeFormat(const spa_pod* param, NodeFormat* format);

// The format a capture of this node keeps in full: 16, 24 or 32-bit integers or 32-bit
// floats, interleaved, at its rate and channel count (a planar format counts as its
// interleaved twin; 64-bit floats become 32-bit, which a WAV file of this kind holds).
wavfile::WavFormat DeviceFormatOf(const NodeFormat& format);

std::vector<audio::Speaker> SpeakersOf(std::span<const std::uint32_t> positions);
// Unnamed channels become the auxiliary channels 0, 1, ... in their order.
std::vector<std::uint32_t> PositionsOf(std::span<const audio::Speaker> speakers);

// The format parameter of a stream carrying these samples on these channel positions.
const spa_pod* BuildStreamFormat(spa_pod_builder* builder, const wavfile::WavFormat& samples,
                                 std::span<const std::uint32_t> positions);

}  // namespace platform::pipewire
