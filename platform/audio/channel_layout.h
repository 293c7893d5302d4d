// The channel order of a WAV file: the channels its mask names, in the order of the
// mask's bits, then those with no speaker. A source lists its channels in an order of
// its own (PulseAudio's six-channel default is front-left, front-left-of-centre,
// front-centre, front-right, front-right-of-centre, rear-centre), so the capture puts
// them in the file's order before it hands them on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/audio/sound_server.h"

namespace platform::audio {

struct WaveLayout {
    // The speakers the file states, one bit each; 0 when none is named.
    std::uint32_t channelMask = 0;
    // File channel i is source channel sourceChannel[i].
    std::vector<std::uint8_t> sourceChannel;

    bool KeepsOrder() const;
};

// A speaker named twice keeps its name only on its first channel: the mask has one
// bit per speaker.
WaveLayout WaveLayoutOf(std::span<const Speaker> speakers);

// The speakers of a WAV format's channels, in the file's order.
std::vector<Speaker> SpeakersOfMask(std::uint32_t channelMask, std::uint16_t channels);

// Copies whole frames of `sampleBytes`-byte samples, putting their channels into the
// layout's order. `to` may be `from`: the frames are reordered in place then.
void ReorderFrames(const std::uint8_t* from, std::uint8_t* to, std::size_t count, std::size_t sampleBytes,
                   const WaveLayout& layout);

}  // namespace platform::audio
