/*
 * Checks how source channels are mapped to the order a wave file wants. WaveLayoutOf turns a list
 * of speakers into a mask and a permutation, SpeakersOfMask goes from a mask back to speakers, and
 * ReorderFrames applies the permutation to the samples.
 */
#include "platform/audio/channel_layout.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::audio::Speaker;
using platform::audio::WaveLayout;
using platform::audio::WaveLayoutOf;

constexpr Speaker FL = Speaker::FrontLeft, FR = Speaker::FrontRight, FC = Speaker::FrontCenter,
                  LFE = Speaker::LowFrequency, BL = Speaker::BackLeft, BR = Speaker::BackRight,
                  FLC = Speaker::FrontLeftOfCenter, FRC = Speaker::FrontRightOfCenter, BC = Speaker::BackCenter,
                  SL = Speaker::SideLeft, SR = Speaker::SideRight, AUX = Speaker::kUnnamed;

// sourceChannel[i] is the source channel that lands at place i of the output. In the 0x1C7 case
// bits 0, 1, 2, 6, 7 and 8 are set, giving FL, FR, FC, FLC, FRC, BC; FR is channel 3 of the
// source, so place 1 holds 3.
TEST(WaveLayout, PutsNamedChannelsInMaskOrderThenTheUnnamed) {
    struct Case {
        const char* label;
        std::vector<Speaker> source;
        std::uint32_t mask;
        std::vector<std::uint8_t> sourceChannel;
    };
    const Case cases[] = {
        {"stereo keeps its order", {FL, FR}, 0x3, {0, 1}},
        {"PulseAudio's six-channel default", {FL, FLC, FC, FR, FRC, BC}, 0x1C7, {0, 3, 2, 1, 4, 5}},
        {"5.1 as ALSA orders it", {FL, FR, BL, BR, FC, LFE}, 0x3F, {0, 1, 4, 5, 2, 3}},
        {"7.1 with the sides first", {SL, SR, FL, FR, FC, LFE, BL, BR}, 0x63F, {2, 3, 4, 5, 6, 7, 0, 1}},
        {"auxiliary channels after the named, in their order", {AUX, FL, AUX, FR}, 0x3, {1, 3, 0, 2}},
        {"a speaker named twice is named once", {FC, FC}, 0x4, {0, 1}},
        {"nothing named", {AUX, AUX, AUX}, 0, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const WaveLayout layout = WaveLayoutOf(c.source);
        EXPECT_EQ(layout.channelMask, c.mask);
        EXPECT_EQ(layout.sourceChannel, c.sourceChannel);
        // The order is kept exactly when every place holds its own index, as in the stereo case
        // and also when a speaker is repeated or none is named.
        bool inOrder = true;
        for (std::size_t i = 0; i < c.sourceChannel.size(); ++i) inOrder = inOrder && c.sourceChannel[i] == i;
        EXPECT_EQ(layout.KeepsOrder(), inOrder);
    }
}

// Speakers come from the lowest set bit up, and the channel count decides the length: 0x3 with
// four channels is filled up with unnamed ones, while 0x3F with two stops after FL and FR.
TEST(WaveLayout, SpeakersOfAMaskComeInTheFilesOrder) {
    EXPECT_EQ(platform::audio::SpeakersOfMask(0x3F, 6), (std::vector<Speaker>{FL, FR, FC, LFE, BL, BR}));
    EXPECT_EQ(platform::audio::SpeakersOfMask(0x1C7, 6), (std::vector<Speaker>{FL, FR, FC, FLC, FRC, BC}));
    EXPECT_EQ(platform::audio::SpeakersOfMask(0x3, 4), (std::vector<Speaker>{FL, FR, AUX, AUX}));
    EXPECT_EQ(platform::audio::SpeakersOfMask(0x3F, 2), (std::vector<Speaker>{FL, FR}));
}

TEST(WaveLayout, ReorderMovesWholeSamplesOfEveryFrame) {
    // Three 24-bit channels in the order centre, left, right; two frames. Each sample's
    // bytes are (frame, channel, byte) so a moved byte shows.
    const WaveLayout layout = WaveLayoutOf(std::vector<Speaker>{FC, FL, FR});
    // Left is source channel 1, right 2 and centre 0, so each frame's first sample moves to its
    // end.
    ASSERT_EQ(layout.sourceChannel, (std::vector<std::uint8_t>{1, 2, 0}));
    std::vector<std::uint8_t> in;
    for (int frame = 0; frame < 2; ++frame)
        for (int channel = 0; channel < 3; ++channel)
            for (int byte = 0; byte < 3; ++byte)
                in.push_back(static_cast<std::uint8_t>(frame * 100 + channel * 10 + byte));
    const std::vector<std::uint8_t> expected = {10,  11,  12,  20,  21,  22,  0,   1,   2,
                                                110, 111, 112, 120, 121, 122, 100, 101, 102};
    std::vector<std::uint8_t> out(in.size());
    // This call must leave the input untouched, because the in-place call below starts from the
    // same bytes and expects the same result.
    platform::audio::ReorderFrames(in.data(), out.data(), 2, 3, layout);
    EXPECT_EQ(out, expected);
    // In place, as the capture does it: a channel read after it was overwritten shows.
    platform::audio::ReorderFrames(in.data(), in.data(), 2, 3, layout);
    EXPECT_EQ(in, expected);
}

}  // namespace
