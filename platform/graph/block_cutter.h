// Every block size of a path, decided in one place from the paces its consumers state
// (pace.h): what a capture asks its server for and hands on, and what a tee's branch
// joins for a consumer that can wait longer than the source's pace. A consumer only
// states its pace; whoever feeds it cuts by what this unit says.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/graph/media_sample.h"
#include "platform/graph/pace.h"
#include "wavfile/wav_format.h"

namespace platform {

// A capture's blocks for what it feeds, whose most hurried consumer has `deadline`, out
// of a ring of `ringBytes`.
struct CaptureBlocks {
    // The fragment the server is asked for, in its microseconds.
    std::uint32_t fragmentMicroseconds = 0;
    // The longest block handed on: a fragment, or a quarter of the ring at most so a
    // fragment never waits for room.
    std::size_t longestBytes = 0;
    // What a block needs to go on by itself: consumers in no hurry get whole fragments
    // however the server hands the audio over; a hurried one gets what there is at once.
    std::size_t leastBytes = 0;
};

inline CaptureBlocks CaptureBlocksFor(REFERENCE_TIME deadline, const wavfile::WavFormat& format,
                                      std::size_t ringBytes) {
    const std::size_t frameBytes = format.BlockAlign();
    const REFERENCE_TIME block = BlockDuration(deadline);
    CaptureBlocks blocks;
    blocks.fragmentMicroseconds = static_cast<std::uint32_t>(block / 10);
    const std::size_t wanted =
        blocks.fragmentMicroseconds * format.BytesPerSecond() / 1000000 / frameBytes * frameBytes;
    blocks.longestBytes = std::max(frameBytes, std::min(wanted, ringBytes / 4 / frameBytes * frameBytes));
    blocks.leastBytes = block >= kRelaxedPace ? blocks.longestBytes : frameBytes;
    return blocks;
}

// Joins the samples of a source into blocks of a consumer's pace, listing their buffers
// and copying none. The first sample of a run goes on as it comes, joined to none, so a
// file holds audio from the first moment rather than a block later; a sample that does
// not follow on from what waits starts a block of its own; one as long as a block goes
// on by itself.
class BlockJoiner {
public:
    // Each sample goes on as it comes, until Start says otherwise.
    BlockJoiner() = default;

    // For a consumer of `deadline`, fed by a source whose most hurried consumer has
    // `hurried`: samples of other than audio, or a consumer no less hurried, are not
    // joined. Nothing waits after it.
    void Start(REFERENCE_TIME deadline, REFERENCE_TIME hurried, const wavfile::WavFormat* audio) {
        const bool joins = audio != nullptr && deadline > hurried;
        frameBytes_ = joins ? audio->BlockAlign() : 0;
        blockBytes_ = joins ? BlockBytes(deadline, *audio) : 0;
        pending_ = {};
        pendingBytes_ = 0;
        passedAny_ = false;
    }
    bool Joins() const { return blockBytes_ > 0; }

    // Hands `out` each block that is whole once `sample` joined, in order.
    template <typename Out>
    void Pass(const MediaSample& sample, Out&& out) {
        if (blockBytes_ == 0 || !std::exchange(passedAny_, true)) {
            out(sample);
            return;
        }
        const auto pendingFrames = static_cast<LONGLONG>(pendingBytes_ / frameBytes_);
        if (pendingBytes_ > 0 && sample.position != pending_.position + pendingFrames) Flush(out);
        const std::size_t size = sample.Size();
        if (pendingBytes_ == 0) {
            if (size >= blockBytes_) {
                out(sample);
                return;
            }
            pending_.position = sample.position;
        }
        pending_.buffers.append(sample.buffers);
        pendingBytes_ += size;
        if (pendingBytes_ >= blockBytes_) Flush(out);
    }

    // Hands on what waits, however short: at a stop or the end of the stream.
    template <typename Out>
    void Flush(Out&& out) {
        if (pendingBytes_ == 0) return;
        pendingBytes_ = 0;
        out(std::exchange(pending_, {}));
    }

private:
    std::size_t frameBytes_ = 0;
    std::size_t blockBytes_ = 0;
    MediaSample pending_;
    std::size_t pendingBytes_ = 0;
    bool passedAny_ = false;
};

}  // namespace platform
