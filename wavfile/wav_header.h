// The header of a WAV file that is written while it records: "RIFF"/"WAVE", a 28-byte
// "JUNK" chunk kept free for a ds64 chunk, "fmt ", for every format but plain integer
// PCM a "fact" chunk with the number of sample frames, then "data". Its length depends
// only on the format, so it can be rewritten in place at any time; past 32-bit sizes
// the file turns into RF64 in place (the JUNK chunk becomes ds64, which RF64 wants as
// the first chunk, and the 32-bit sizes and frame count read 0xFFFFFFFF) and the
// recording goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wavfile/wav_format.h"

namespace wavfile {

class WavHeader {
public:
    // The largest size that a 32-bit field may carry; 0xFFFFFFFF itself means "see ds64".
    static constexpr std::uint64_t kLargest32BitSize = 0xFFFFFFFEu;

    // sizeLimit: the largest RIFF or data size written into the 32-bit fields; beyond
    // it the file becomes RF64. Tests lower it to reach RF64 without gigabytes.
    explicit WavHeader(const WavFormat& format, std::uint64_t sizeLimit = kLargest32BitSize);

    const WavFormat& Format() const { return format_; }
    // Bytes before the first sample.
    std::size_t Size() const { return size_; }
    // Whether a file with this many bytes of samples needs RF64.
    bool NeedsRf64(std::uint64_t dataBytes) const;
    // The header for a file whose data chunk holds dataBytes. A finished file with an
    // odd data size ends in a pad byte, which the RIFF size covers.
    std::vector<std::uint8_t> Build(std::uint64_t dataBytes, bool finished) const;

private:
    WavFormat format_;
    std::uint64_t sizeLimit_;
    // How the fmt chunk states the format, in the plainest form that says all of it:
    // WAVE_FORMAT_PCM or WAVE_FORMAT_IEEE_FLOAT for mono or stereo in the usual layout
    // with every bit valid, WAVE_FORMAT_EXTENSIBLE for anything more.
    std::uint16_t formatTag_;
    std::size_t size_;
};

}  // namespace wavfile
