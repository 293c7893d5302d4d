// The header of the WAV file that the WAV writer filter streams: "RIFF"/"WAVE", a
// 28-byte "JUNK" chunk kept free for a ds64 chunk, "fmt ", then "data". Its length
// depends only on the format, so the header can be rewritten in place at any time.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/interfaces.h"

namespace platform {

// Whether the WAV writer records this format: PCM of 8, 16, 24 or 32 bits, any number
// of channels, with a consistent block size.
bool IsRecordableWaveFormat(const WAVEFORMATEX& format);

class WavHeader {
public:
    // The largest size that a 32-bit field may carry; 0xFFFFFFFF itself means "see ds64".
    static constexpr std::uint64_t kLargest32BitSize = 0xFFFFFFFEu;

    // sizeLimit: the largest RIFF or data size written into the 32-bit fields; beyond
    // it the file becomes RF64. Tests lower it to reach RF64 without gigabytes.
    explicit WavHeader(const WAVEFORMATEX& format, std::uint64_t sizeLimit = kLargest32BitSize);

    // Bytes before the first sample.
    std::size_t Size() const { return size_; }
    // Whether a file with this many bytes of samples needs RF64.
    bool NeedsRf64(std::uint64_t dataBytes) const;
    // The header for a file whose data chunk holds dataBytes. A finished file with an
    // odd data size ends in a pad byte, which the RIFF size covers.
    std::vector<BYTE> Build(std::uint64_t dataBytes, bool finished) const;

private:
    WAVEFORMATEX format_;
    std::uint64_t sizeLimit_;
    bool extensible_;
    std::size_t size_;
};

}  // namespace platform
