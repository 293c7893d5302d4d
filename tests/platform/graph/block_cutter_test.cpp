// The one place blocks are cut, driven directly: what a capture asks for and hands on
// for its consumers' pace, and how a branch joins a source's short blocks.
#include "platform/graph/block_cutter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::BlockJoiner;
using platform::CaptureBlocksFor;
using platform::MediaSample;

wavfile::WavFormat Stereo16(std::uint32_t rate = 48000) {
    wavfile::WavFormat format;
    format.rate = rate;
    format.channels = 2;
    format.containerBits = 16;
    return format;
}

// REFERENCE_TIME counts units of 100 ns, so 10000 of them are a millisecond.
constexpr REFERENCE_TIME kMs = 10000;

// The deadline is kept between 2 and 250 ms to give the fragment; a block is that long but at most
// a quarter of the ring and at least one 4-byte frame. At 192000 bytes a second, 150 ms is 28800
// bytes, below a quarter of 153600. A ring of 40000 cuts 48000 down to 10000 but leaves the
// fragment at 250000. From 100 ms up the capture waits for whole blocks; the shorter deadlines
// here take a single frame.
TEST(CaptureBlocks, FollowTheMostHurriedConsumersPace) {
    struct Case {
        const char* name;
        REFERENCE_TIME deadline;
        std::size_t ringBytes;
        std::uint32_t fragmentMicroseconds;
        std::size_t longestBytes;
        std::size_t leastBytes;
    };
    const Case cases[] = {
        {"a file nobody watches: whole quarters of a second", platform::kNoDeadline, 192000, 250000, 48000, 48000},
        {"a file whose levels are shown: whole tenths", 100 * kMs, 96000, 100000, 19200, 19200},
        {"between the relaxed pace and the longest: whole blocks", 150 * kMs, 153600, 150000, 28800, 28800},
        {"a renderer's 5 ms: what there is at once", 5 * kMs, 96000, 5000, 960, 4},
        {"shorter than the shortest block: 2 ms", 1 * kMs, 96000, 2000, 384, 4},
        {"a small ring: a quarter of it at most", platform::kNoDeadline, 40000, 250000, 10000, 10000},
        {"a ring of a few frames: a frame at least", platform::kNoDeadline, 8, 250000, 4, 4},
    };
    for (const Case& c : cases) {
        const platform::CaptureBlocks blocks = CaptureBlocksFor(c.deadline, Stereo16(), c.ringBytes);
        EXPECT_EQ(blocks.fragmentMicroseconds, c.fragmentMicroseconds) << c.name;
        EXPECT_EQ(blocks.longestBytes, c.longestBytes) << c.name;
        EXPECT_EQ(blocks.leastBytes, c.leastBytes) << c.name;
    }
}

// A sample of `frames` 16-bit stereo frames at `position`.
MediaSample Frames(LONGLONG position, std::size_t frames) {
    return MediaSample::Of(std::vector<BYTE>(frames * 4), position);
}

// What the joiner handed on. The position is in frames while the size is in bytes, so 19200 bytes
// at 240 end at frame 5040.
struct Block {
    LONGLONG position;
    std::size_t bytes;
    // One buffer for each joined sample, which tells a joined block from one that arrived at full
    // length.
    std::size_t buffers;
};

// The first sample goes out at once; later ones are held until they fill a block. At the relaxed
// pace 2400 + 2400 frames make 4800, one block of 19200 bytes in two buffers. In the gap case the
// held samples end at frame 1240 and the next starts at 2000, so the 1000 held frames go out
// short.
TEST(BlockJoiner, JoinsShortBlocksIntoTheConsumersPaceAndNeverAcrossAGap) {
    struct Piece {
        LONGLONG position;
        std::size_t frames;
    };
    struct Case {
        const char* name;
        REFERENCE_TIME deadline;
        REFERENCE_TIME hurried;
        std::vector<Piece> pieces;
        std::vector<Block> blocks;  // after a last Flush
    };
    // A tenth of a second is 4800 frames, 19200 bytes.
    const Case cases[] = {
        {"a consumer that states no pace gets whole quarters of a second",
         platform::kNoDeadline,
         5 * kMs,
         {{0, 240}, {240, 6000}, {6240, 6000}, {12240, 240}},
         {{0, 960, 1}, {240, 48000, 2}, {12240, 960, 1}}},
        {"the first goes on as it comes, then whole blocks",
         platform::kRelaxedPace,
         5 * kMs,
         {{0, 240}, {240, 2400}, {2640, 2400}, {5040, 240}},
         {{0, 960, 1}, {240, 19200, 2}, {5040, 960, 1}}},
        {"a gap starts a block of its own",
         platform::kRelaxedPace,
         5 * kMs,
         {{0, 240}, {240, 1000}, {2000, 1000}},
         {{0, 960, 1}, {240, 4000, 1}, {2000, 4000, 1}}},
        {"a sample as long as a block goes on by itself",
         platform::kRelaxedPace,
         5 * kMs,
         {{0, 240}, {240, 4800}, {5040, 100}},
         {{0, 960, 1}, {240, 19200, 1}, {5040, 400, 1}}},
        {"a consumer as hurried as the source gets every sample as it is",
         5 * kMs,
         5 * kMs,
         {{0, 240}, {240, 240}},
         {{0, 960, 1}, {240, 960, 1}}},
    };
    for (const Case& c : cases) {
        BlockJoiner joiner;
        const wavfile::WavFormat format = Stereo16();
        // The second argument is the source's own pace; when the consumer's deadline is equal to
        // it, nothing is held back.
        joiner.Start(c.deadline, c.hurried, &format);
        std::vector<Block> blocks;
        const auto out = [&blocks](const MediaSample& block) {
            blocks.push_back({block.position, block.Size(), block.buffers.size()});
        };
        for (const Piece& piece : c.pieces) joiner.Pass(Frames(piece.position, piece.frames), out);
        // What is still held comes out only here, so without it the short last block of most cases
        // would be missing.
        joiner.Flush(out);
        ASSERT_EQ(blocks.size(), c.blocks.size()) << c.name;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].position, c.blocks[i].position) << c.name << ", block " << i;
            EXPECT_EQ(blocks[i].bytes, c.blocks[i].bytes) << c.name << ", block " << i;
            EXPECT_EQ(blocks[i].buffers, c.blocks[i].buffers) << c.name << ", block " << i;
        }
    }
}

TEST(BlockJoiner, JoinsNothingThatIsNotAudio) {
    BlockJoiner joiner;
    // A null format marks a stream that is not audio, which has no frame size to measure a block
    // by.
    joiner.Start(platform::kNoDeadline, 5 * kMs, nullptr);
    EXPECT_FALSE(joiner.Joins());
    std::size_t passed = 0;
    // The positions follow on from each other, so with an audio format the second and third
    // samples would be held. All three must arrive without a Flush.
    for (int i = 0; i < 3; ++i) joiner.Pass(Frames(i, 1), [&passed](const MediaSample&) { ++passed; });
    EXPECT_EQ(passed, 3u);
}

}  // namespace
