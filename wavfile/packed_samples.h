// The form in which a file keeps integers whose valid bits leave whole low bytes of
// their container empty: in the bytes that carry them, each sample's top ones, stated
// with every bit valid. sox 14.4 takes no samples with fewer valid bits than their
// container, and ffmpeg reads 24 valid bits in 32 as 24-bit samples and misreads the
// length; every reader takes 24-bit samples. Samples stay at least 16 bits wide, since
// 8-bit ones are unsigned and all others signed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wavfile/wav_format.h"

namespace wavfile {

// The format the file holds such samples in (24 valid bits in 32: 24-bit samples; 12 in
// 16: 16-bit ones, all valid); any other format as it is.
WavFormat PackedFormat(const WavFormat& format);

// Frames of `from` as PackedFormat(from) keeps them; out has room for them.
void PackFrames(const WavFormat& from, const std::uint8_t* in, std::size_t frames, std::uint8_t* out);

}  // namespace wavfile
