#include "platform/audio/capture_ring.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::audio::CaptureRing;

// 16-bit frames whose every sample is the frame's index, so a shifted frame shows.
std::vector<std::uint16_t> Frames(std::size_t first, std::size_t count, std::size_t channels) {
    std::vector<std::uint16_t> samples;
    for (std::size_t frame = first; frame < first + count; ++frame) samples.insert(samples.end(), channels, frame);
    return samples;
}

std::vector<std::uint16_t> ReadAll(CaptureRing& ring) {
    std::vector<std::uint16_t> samples(ring.Readable() / 2);
    EXPECT_EQ(ring.Read(samples.data(), samples.size() * 2), samples.size() * 2);
    return samples;
}

TEST(CaptureRing, ChunksThatCutFramesStillArriveAsWholeFrames) {
    for (const std::size_t channels : {3u, 5u, 6u, 7u}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const std::size_t frameBytes = channels * 2;
        CaptureRing ring;
        ring.Reset(1000 * frameBytes, frameBytes);
        const std::vector<std::uint16_t> sent = Frames(0, 300, channels);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(sent.data());
        std::vector<std::uint16_t> received;
        // Chunks of 1 to 23 bytes: every way a chunk can end inside a frame.
        for (std::size_t at = 0, step = 1; at < sent.size() * 2; at += step, step = step % 23 + 1) {
            ASSERT_TRUE(ring.Store(bytes + at, std::min(step, sent.size() * 2 - at)));
            EXPECT_EQ(ring.Readable() % frameBytes, 0u);
            // The reader takes what is there now and then, as the deliverer does.
            if (step == 17) {
                const std::vector<std::uint16_t> part = ReadAll(ring);
                received.insert(received.end(), part.begin(), part.end());
            }
        }
        const std::vector<std::uint16_t> rest = ReadAll(ring);
        received.insert(received.end(), rest.begin(), rest.end());
        EXPECT_EQ(received, sent);
        EXPECT_FALSE(ring.Overflowed());
    }
}

TEST(CaptureRing, AnOverflowKeepsOneUnbrokenStretchAndStoresNothingAfter) {
    for (const std::size_t channels : {3u, 5u, 6u, 7u}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const std::size_t frameBytes = channels * 2;
        CaptureRing ring;
        ring.Reset(10 * frameBytes, frameBytes);
        const std::vector<std::uint16_t> first = Frames(0, 8, channels);
        const std::vector<std::uint16_t> second = Frames(8, 5, channels);
        const std::vector<std::uint16_t> third = Frames(13, 2, channels);
        EXPECT_TRUE(ring.Store(first.data(), first.size() * 2));
        EXPECT_FALSE(ring.Store(second.data(), second.size() * 2 - 3));
        EXPECT_TRUE(ring.Overflowed());
        // Room again, yet the stream after the loss is not spliced on.
        EXPECT_EQ(ReadAll(ring), Frames(0, 10, channels));
        EXPECT_FALSE(ring.Store(third.data(), third.size() * 2));
        EXPECT_EQ(ring.Readable(), 0u);
        ring.Reset(10 * frameBytes, frameBytes);
        EXPECT_FALSE(ring.Overflowed());
    }
}

TEST(CaptureRing, AHoleIsSilenceOfItsLength) {
    CaptureRing ring;
    ring.Reset(100 * 6, 6);
    const std::vector<std::uint16_t> before = Frames(1, 2, 3);
    ASSERT_TRUE(ring.Store(before.data(), 8));
    ASSERT_TRUE(ring.Store(nullptr, 10));
    ASSERT_TRUE(ring.Store(before.data(), 6));
    // The hole completes the cut frame, then is a frame of its own.
    EXPECT_EQ(ReadAll(ring), (std::vector<std::uint16_t>{1, 1, 1, 2, 0, 0, 0, 0, 0, 1, 1, 1}));
}

}  // namespace
