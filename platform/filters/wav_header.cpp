/*
 * Lays out the bytes that stand before the samples of a PCM WAV file, for whatever amount of data
 * the caller names. Build divides by the block size, so a format has to pass
 * IsRecordableWaveFormat before a WavHeader is made from it. The constructor fixes the header's
 * length; Build then picks RIFF or RF64 through NeedsRf64 and appends the chunks in file order to
 * a Bytes buffer. It keeps no state between calls, so the same arguments give the same bytes.
 */
#include "platform/filters/wav_header.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

constexpr std::size_t kRiffBytes = 12;    // "RIFF", size, "WAVE"
constexpr std::size_t kDs64Payload = 28;  // RIFF size, data size, frame count, table length
// Chunk head plus payload, 36 bytes: JUNK and ds64 must take equal room, or the switch to RF64
// would move the samples.
constexpr std::size_t kJunkBytes = 8 + kDs64Payload;
constexpr std::size_t kPcmFormatPayload = 16;
constexpr std::size_t kExtensibleFormatPayload = 40;
constexpr std::size_t kDataChunkHead = 8;
constexpr std::uint32_t kSeeDs64 = 0xFFFFFFFFu;

// KSDATAFORMAT_SUBTYPE_PCM, in the byte order a file stores a GUID.
constexpr BYTE kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The speaker layouts that players assume for each channel count; beyond eight channels
// no layout is claimed.
std::uint32_t ChannelMask(WORD channels) {
    // Indexed by channel count, each mask with one bit per channel: 6 gives 0x3F, six bits.
    constexpr std::uint32_t kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels < std::size(kMasks) ? kMasks[channels] : 0;
}

class Bytes {
public:
    explicit Bytes(std::size_t reserve) { bytes_.reserve(reserve); }
    Bytes& Tag(const char (&tag)[5]) {
        bytes_.insert(bytes_.end(), tag, tag + 4);
        return *this;
    }
    // The width comes from T, so callers name it: Le<std::uint32_t>(28) appends 1C 00 00 00,
    // whatever the host's byte order.
    template <class T>
    Bytes& Le(T value) {
        for (std::size_t i = 0; i < sizeof(T); ++i) bytes_.push_back(static_cast<BYTE>(value >> (8 * i)));
        return *this;
    }
    Bytes& Raw(const BYTE* data, std::size_t length) {
        bytes_.insert(bytes_.end(), data, data + length);
        return *this;
    }
    std::vector<BYTE> Take() { return std::move(bytes_); }

private:
    std::vector<BYTE> bytes_;
};

}  // namespace

bool IsRecordableWaveFormat(const WAVEFORMATEX& format) {
    const WORD bits = format.wBitsPerSample;
    if (format.wFormatTag != WAVE_FORMAT_PCM && format.wFormatTag != WAVE_FORMAT_EXTENSIBLE) return false;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (format.nChannels == 0 || format.nSamplesPerSec == 0) return false;
    // Worked out in 32 bits, so a product too large for the WORD field fails the comparison
    // instead of wrapping: 16384 channels of 32 bits need 65536. Stereo at 24 bits gives 6.
    const std::uint32_t blockAlign = std::uint32_t{format.nChannels} * bits / 8;
    return format.nBlockAlign == blockAlign &&
           std::uint64_t{format.nAvgBytesPerSec} == std::uint64_t{format.nSamplesPerSec} * blockAlign;
}

// The limit is capped so that a real size never reads as the "see ds64" mark. The length is 12 +
// 36 + 8 + 16 + 8 = 80 bytes, or 104 with the extensible format.
WavHeader::WavHeader(const WAVEFORMATEX& format, std::uint64_t sizeLimit)
    : format_(format),
      sizeLimit_(std::min(sizeLimit, kLargest32BitSize)),
      extensible_(format.nChannels > 2 || format.wBitsPerSample > 16),
      size_(kRiffBytes + kJunkBytes + 8 + (extensible_ ? kExtensibleFormatPayload : kPcmFormatPayload) +
            kDataChunkHead) {}

bool WavHeader::NeedsRf64(std::uint64_t dataBytes) const {
    // The pad byte of an odd data size counts: the finished file must fit too.
    const std::uint64_t riffSize = size_ - 8 + dataBytes + (dataBytes & 1);
    // With an 80-byte header and the default limit, 4294967222 data bytes give a RIFF size of
    // 4294967294 and still fit; one byte more adds its pad and needs RF64.
    return riffSize > sizeLimit_ || dataBytes > sizeLimit_;
}

std::vector<BYTE> WavHeader::Build(std::uint64_t dataBytes, bool finished) const {
    // The pad byte counts only once the file is finished, and only in the RIFF size; the data size
    // stays without it.
    const std::uint64_t riffSize = size_ - 8 + dataBytes + (finished ? (dataBytes & 1) : 0);
    const bool rf64 = NeedsRf64(dataBytes);
    const std::uint64_t frames = dataBytes / format_.nBlockAlign;

    Bytes out(size_);
    out.Tag(rf64 ? "RF64" : "RIFF").Le<std::uint32_t>(rf64 ? kSeeDs64 : static_cast<std::uint32_t>(riffSize));
    out.Tag("WAVE");
    if (rf64) {
        out.Tag("ds64").Le<std::uint32_t>(kDs64Payload);
        out.Le<std::uint64_t>(riffSize).Le<std::uint64_t>(dataBytes).Le<std::uint64_t>(frames).Le<std::uint32_t>(0);
    } else {
        const BYTE zeros[kDs64Payload] = {};
        out.Tag("JUNK").Le<std::uint32_t>(kDs64Payload).Raw(zeros, sizeof zeros);
    }

    const WORD containerBits = format_.wBitsPerSample;
    out.Tag("fmt ").Le<std::uint32_t>(extensible_ ? kExtensibleFormatPayload : kPcmFormatPayload);
    out.Le<WORD>(extensible_ ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM).Le<WORD>(format_.nChannels);
    out.Le<DWORD>(format_.nSamplesPerSec).Le<DWORD>(format_.nAvgBytesPerSec);
    out.Le<WORD>(format_.nBlockAlign).Le<WORD>(containerBits);
    if (extensible_) {
        // 22 bytes of extension follow: valid bits (2), channel mask (4) and sub-format (16). With
        // the 16 basic bytes and this length field they make the payload of 40.
        out.Le<WORD>(22).Le<WORD>(containerBits).Le<DWORD>(ChannelMask(format_.nChannels));
        out.Raw(kPcmSubFormat, sizeof kPcmSubFormat);
    }

    out.Tag("data").Le<std::uint32_t>(rf64 ? kSeeDs64 : static_cast<std::uint32_t>(dataBytes));
    return out.Take();
}

}  // namespace platform
