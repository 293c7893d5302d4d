/*
 * Works out how a source's channels map onto a WAV file's and moves the samples accordingly.
 * WaveLayoutOf turns a list of speakers into a mask and a source index for each file channel, and
 * ReorderFrames follows those indices frame by frame. SpeakersOfMask goes the other way, from a
 * mask to speakers. Both directions rely on a Speaker's number being its bit in the mask.
 */
#include "platform/audio/channel_layout.h"

#include <algorithm>
#include <cstring>

namespace platform::audio {

namespace {

constexpr int kNamedSpeakers = static_cast<int>(Speaker::kUnnamed);

}  // namespace

bool WaveLayout::KeepsOrder() const {
    for (std::size_t i = 0; i < sourceChannel.size(); ++i) {
        if (sourceChannel[i] != i) return false;
    }
    return true;
}

WaveLayout WaveLayoutOf(std::span<const Speaker> speakers) {
    WaveLayout layout;
    std::vector<std::uint8_t> unnamed;
    int channelOf[kNamedSpeakers];
    std::fill(std::begin(channelOf), std::end(channelOf), -1);
    for (std::size_t channel = 0; channel < speakers.size(); ++channel) {
        const int speaker = static_cast<int>(speakers[channel]);
        // Speakers at bits 2, 0 and 2 give mask 5 and sourceChannel {1, 0, 2}: the second use of
        // bit 2 joins the unnamed channels, which keep their source order at the end.
        if (speaker < kNamedSpeakers && channelOf[speaker] < 0) {
            channelOf[speaker] = static_cast<int>(channel);
        } else {
            unnamed.push_back(static_cast<std::uint8_t>(channel));
        }
    }
    for (int speaker = 0; speaker < kNamedSpeakers; ++speaker) {
        if (channelOf[speaker] < 0) continue;
        layout.channelMask |= 1u << speaker;
        layout.sourceChannel.push_back(static_cast<std::uint8_t>(channelOf[speaker]));
    }
    layout.sourceChannel.insert(layout.sourceChannel.end(), unnamed.begin(), unnamed.end());
    return layout;
}

std::vector<Speaker> SpeakersOfMask(std::uint32_t channelMask, std::uint16_t channels) {
    std::vector<Speaker> speakers;
    for (int speaker = 0; speaker < kNamedSpeakers && speakers.size() < channels; ++speaker) {
        if ((channelMask & (1u << speaker)) != 0) speakers.push_back(static_cast<Speaker>(speaker));
    }
    // Mask 3 with four channels gives two named speakers, then two kUnnamed; bits beyond the
    // channel count were already ignored by the loop.
    speakers.resize(channels, Speaker::kUnnamed);
    return speakers;
}

void ReorderFrames(const std::uint8_t* from, std::uint8_t* to, std::size_t count, std::size_t sampleBytes,
                   const WaveLayout& layout) {
    const std::size_t channels = layout.sourceChannel.size();
    const std::size_t frameBytes = channels * sampleBytes;
    // Each frame is taken whole before any of it is written.
    std::vector<std::uint8_t> frame(frameBytes);
    for (std::size_t i = 0; i < count; ++i, from += frameBytes) {
        std::memcpy(frame.data(), from, frameBytes);
        // The inner loop moves `to` on by one whole frame, which keeps it level with `from`.
        for (std::size_t channel = 0; channel < channels; ++channel, to += sampleBytes)
            std::memcpy(to, frame.data() + layout.sourceChannel[channel] * sampleBytes, sampleBytes);
    }
}

}  // namespace platform::audio
