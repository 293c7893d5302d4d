// The paces of a path: each consumer states its own (FilterBase::Deadline, how late it
// may take audio), and block_cutter.h cuts the blocks for it from these, in whole frames,
// for whoever feeds it (the capture, a tee's branch). One unit throughout: the
// platform's 100 ns.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>

#include "platform/com/types.h"
#include "wavfile/wav_format.h"

namespace platform {

// How late a consumer in no hurry takes audio while someone watches it go (a file whose
// levels a status line draws): the whole chain then wakes ten times a second, not
// hundreds. A consumer at this pace or slower takes whole blocks.
inline constexpr REFERENCE_TIME kRelaxedPace = 1000000;
// How late a file that nobody watches takes audio, and the longest block there is: the
// chain wakes four times a second, and a header (wavfile/header_schedule.h) still
// follows each half second of audio, every second block, so that a process killed or a
// power cut loses no more than with blocks of a tenth.
inline constexpr REFERENCE_TIME kUnwatchedPace = 2500000;
// The shortest block: at 2 ms the whole chain woke 500 times a second.
inline constexpr REFERENCE_TIME kShortestBlock = 20000;
// What a consumer that states no pace is taken to say: it is in no hurry.
inline constexpr REFERENCE_TIME kNoDeadline = std::numeric_limits<REFERENCE_TIME>::max();

// The block for a consumer of this deadline.
inline REFERENCE_TIME BlockDuration(REFERENCE_TIME deadline) {
    return std::clamp(deadline, kShortestBlock, kUnwatchedPace);
}

// The same in whole frames of this format, one at least.
inline std::size_t BlockBytes(REFERENCE_TIME deadline, const wavfile::WavFormat& format) {
    const auto frames = static_cast<std::size_t>(BlockDuration(deadline) * format.rate / 10000000);
    return std::max<std::size_t>(frames, 1) * format.BlockAlign();
}

}  // namespace platform
