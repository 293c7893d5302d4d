#include "platform/audio/capture_ring.h"

#include <cstdint>
#include <string>
#include <utility>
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

// A reader that fell behind loses what did not fit, and the timeline stays whole: what
// was lost, with everything stored while there was no room, is a hole ahead of the
// audio that fits again.
TEST(CaptureRing, AnOverflowBecomesAHoleAheadOfTheAudioAfterIt) {
    for (const std::size_t channels : {3u, 5u, 6u, 7u}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const std::size_t frameBytes = channels * 2;
        CaptureRing ring;
        ring.Reset(10 * frameBytes, frameBytes);
        const std::vector<std::uint16_t> first = Frames(0, 8, channels);
        const std::vector<std::uint16_t> second = Frames(8, 5, channels);
        const std::vector<std::uint16_t> third = Frames(13, 4, channels);
        const std::vector<std::uint16_t> fourth = Frames(17, 2, channels);
        EXPECT_TRUE(ring.Store(first.data(), first.size() * 2));
        EXPECT_FALSE(ring.Store(second.data(), second.size() * 2)) << "3 of its frames do not fit";
        EXPECT_FALSE(ring.Store(third.data(), third.size() * 2)) << "none of it fits";
        EXPECT_TRUE(ring.Overflowed());
        EXPECT_FALSE(ring.Sealed());
        EXPECT_EQ(ReadAll(ring), Frames(0, 10, channels));
        EXPECT_EQ(ring.HoleFrames(), 0u) << "the hole is marked once audio follows it";
        EXPECT_TRUE(ring.Store(fourth.data(), fourth.size() * 2));
        EXPECT_EQ(ring.HoleFrames(), 7u);
        EXPECT_EQ(ring.Readable(), 0u) << "nothing is read across the hole";
        ring.TakeHole();
        EXPECT_EQ(ReadAll(ring), fourth);
        ring.Reset(10 * frameBytes, frameBytes);
        EXPECT_FALSE(ring.Overflowed());
    }
}

// A hole is handed to the reader at its place, after the audio before it and before the
// audio after it, however long it is: it takes no room in the ring.
TEST(CaptureRing, AHoleComesAtItsPlaceWhateverItsLength) {
    CaptureRing ring;
    ring.Reset(10 * 6, 6);
    const std::vector<std::uint16_t> before = Frames(1, 2, 3);
    ASSERT_TRUE(ring.Store(before.data(), 8));
    EXPECT_FALSE(ring.HoleAhead());
    // The hole completes the cut frame, then is 50 frames of its own, five times the ring.
    ASSERT_TRUE(ring.Store(nullptr, 4 + 50 * 6));
    ASSERT_TRUE(ring.Store(before.data(), 6));
    EXPECT_TRUE(ring.HoleAhead());
    EXPECT_EQ(ring.HoleFrames(), 0u) << "audio comes first";
    EXPECT_EQ(ReadAll(ring), (std::vector<std::uint16_t>{1, 1, 1, 2, 0, 0}));
    EXPECT_EQ(ring.HoleFrames(), 50u);
    EXPECT_EQ(ring.Readable(), 0u) << "nothing is read across the hole";
    ring.TakeHole();
    EXPECT_FALSE(ring.HoleAhead());
    EXPECT_EQ(ReadAll(ring), (std::vector<std::uint16_t>{1, 1, 1}));
    EXPECT_FALSE(ring.Overflowed());
}

// Several holes that wait at once, back to back too, and around the ring's end: the
// reader meets each at its place, in the order they came, the audio between them whole.
TEST(CaptureRing, HolesThatWaitTogetherComeEachAtItsPlaceInTheirOrder) {
    struct Stretch {
        std::size_t audio;  // frames of audio, then
        std::size_t hole;   // frames of a hole
    };
    const Stretch stretches[] = {{0, 5}, {3, 0}, {0, 7}, {2, 1}, {0, 2}, {6, 40}, {1, 3}};
    CaptureRing ring;
    ring.Reset(16 * 4, 4);
    // Reads the ring near to its end before the holes, so that they wrap with it.
    const std::vector<std::uint16_t> lead = Frames(1, 13, 2);
    ASSERT_TRUE(ring.Store(lead.data(), lead.size() * 2));
    ASSERT_EQ(ReadAll(ring), lead);
    // The stream as the reader should meet it: audio by its first frame, holes by their
    // length, two holes in a row as one.
    using Stream = std::vector<std::pair<std::string, std::size_t>>;
    const auto add = [](Stream& stream, const std::string& kind, std::size_t value) {
        if (kind == "hole" && !stream.empty() && stream.back().first == "hole") {
            stream.back().second += value;
        } else {
            stream.emplace_back(kind, value);
        }
    };
    Stream stored, read;
    std::size_t next = 100;
    for (const Stretch& s : stretches) {
        if (s.audio > 0) {
            const std::vector<std::uint16_t> audio = Frames(next, s.audio, 2);
            ASSERT_TRUE(ring.Store(audio.data(), audio.size() * 2));
            add(stored, "audio from", next);
            next += s.audio;
        }
        if (s.hole > 0) {
            ASSERT_TRUE(ring.Store(nullptr, s.hole * 4));
            add(stored, "hole", s.hole);
        }
    }
    // Each audio stretch is read in one, up to the hole after it.
    while (ring.HoleAhead() || ring.Readable() > 0) {
        if (const std::size_t hole = ring.HoleFrames(); hole > 0) {
            add(read, "hole", hole);
            ring.TakeHole();
            continue;
        }
        const std::vector<std::uint16_t> audio = ReadAll(ring);
        ASSERT_FALSE(audio.empty()) << "a hole waits, yet neither it nor audio before it can be read";
        add(read, "audio from", audio.front());
        ASSERT_LT(read.size(), 2 * stored.size()) << "the reader goes round without getting anywhere";
    }
    EXPECT_EQ(read, stored);
    EXPECT_FALSE(ring.Overflowed());
}

// More holes than the ring keeps track of, with none taken: a reader that stopped
// taking them, and nothing more is kept.
TEST(CaptureRing, HolesThatAreNeverTakenSealIt) {
    CaptureRing ring;
    ring.Reset(100 * 4, 4);
    const std::vector<std::uint16_t> frame = Frames(1, 1, 2);
    bool kept = true;
    int stored = 0;
    for (; kept && stored < 1000; ++stored) kept = ring.Store(nullptr, 4) && ring.Store(frame.data(), 4);
    EXPECT_FALSE(kept);
    EXPECT_FALSE(ring.Overflowed());
    EXPECT_TRUE(ring.Sealed());
    EXPECT_GT(stored, 10);
    EXPECT_LT(stored, 100) << "the audio would have overflowed the ring first";
}

TEST(CaptureRing, ASealedRingKeepsNothingMore) {
    CaptureRing ring;
    ring.Reset(10 * 4, 4);
    const std::vector<std::uint16_t> frames = Frames(1, 2, 2);
    ASSERT_TRUE(ring.Store(frames.data(), 4));
    ring.Seal();
    EXPECT_FALSE(ring.Store(frames.data() + 2, 4));
    EXPECT_TRUE(ring.Sealed());
    EXPECT_FALSE(ring.Overflowed());
    EXPECT_EQ(ReadAll(ring), Frames(1, 1, 2));
}

}  // namespace
