#include "wavfile/wav_header.h"

#include <algorithm>
#include <iterator>

namespace wavfile {
namespace {

constexpr std::size_t kRiffBytes = 12;    // "RIFF", size, "WAVE"
constexpr std::size_t kDs64Payload = 28;  // RIFF size, data size, frame count, table length
constexpr std::size_t kJunkBytes = 8 + kDs64Payload;
constexpr std::size_t kPcmFormatPayload = 16;
// Every format but WAVE_FORMAT_PCM carries the extension's size, 0 where it has none.
constexpr std::size_t kFloatFormatPayload = 18;
constexpr std::size_t kExtensibleFormatPayload = 40;
constexpr std::size_t kFactBytes = 8 + 4;
constexpr std::size_t kDataChunkHead = 8;
constexpr std::uint32_t kSeeDs64 = 0xFFFFFFFFu;

constexpr std::uint16_t kFormatPcm = kFormatTagPcm;
constexpr std::uint16_t kFormatFloat = kFormatTagFloat;
constexpr std::uint16_t kFormatExtensible = kFormatTagExtensible;
constexpr std::uint16_t kExtensionSize = 22;

// KSDATAFORMAT_SUBTYPE_PCM and KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, in the byte order a file
// stores a GUID: they differ in the first byte only, which is the plain format tag.
constexpr std::uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Puts each field in turn into a buffer of the header's final size. Appending to a
// reserved vector instead made GCC 12 at -O2 with -fsanitize=thread see a copy past the
// end of the vector's fresh allocation (a false stringop-overflow) on a growth path that
// never runs.
class Bytes {
public:
    explicit Bytes(std::size_t size) : bytes_(size) {}
    Bytes& Tag(const char (&tag)[5]) {
        for (std::size_t i = 0; i < 4; ++i) Put(static_cast<std::uint8_t>(tag[i]));
        return *this;
    }
    template <class T>
    Bytes& Le(T value) {
        for (std::size_t i = 0; i < sizeof(T); ++i) Put(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    Bytes& Raw(const std::uint8_t* data, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) Put(data[i]);
        return *this;
    }
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    void Put(std::uint8_t byte) { bytes_.at(next_++) = byte; }

    std::vector<std::uint8_t> bytes_;
    std::size_t next_ = 0;
};

std::uint16_t FormatTagOf(const WavFormat& format) {
    if (!PlainTagSaysAll(format)) return kFormatExtensible;
    return format.encoding == Encoding::Float ? kFormatFloat : kFormatPcm;
}

std::size_t FormatPayload(std::uint16_t formatTag) {
    switch (formatTag) {
        case kFormatPcm:
            return kPcmFormatPayload;
        case kFormatFloat:
            return kFloatFormatPayload;
        default:
            return kExtensibleFormatPayload;
    }
}

}  // namespace

WavHeader::WavHeader(const WavFormat& format, std::uint64_t sizeLimit)
    : format_(format),
      sizeLimit_(std::min(sizeLimit, kLargest32BitSize)),
      formatTag_(FormatTagOf(format)),
      size_(kRiffBytes + kJunkBytes + 8 + FormatPayload(formatTag_) + (formatTag_ != kFormatPcm ? kFactBytes : 0) +
            kDataChunkHead) {}

bool WavHeader::NeedsRf64(std::uint64_t dataBytes) const {
    // The pad byte of an odd data size counts: the finished file must fit too.
    const std::uint64_t riffSize = size_ - 8 + dataBytes + (dataBytes & 1);
    return riffSize > sizeLimit_ || dataBytes > sizeLimit_;
}

std::vector<std::uint8_t> WavHeader::Build(std::uint64_t dataBytes, bool finished) const {
    const std::uint64_t riffSize = size_ - 8 + dataBytes + (finished ? (dataBytes & 1) : 0);
    const bool rf64 = NeedsRf64(dataBytes);
    const std::uint64_t frames = dataBytes / std::max<std::uint32_t>(format_.BlockAlign(), 1);

    Bytes out(size_);
    out.Tag(rf64 ? "RF64" : "RIFF").Le<std::uint32_t>(rf64 ? kSeeDs64 : static_cast<std::uint32_t>(riffSize));
    out.Tag("WAVE");
    if (rf64) {
        out.Tag("ds64").Le<std::uint32_t>(kDs64Payload);
        out.Le<std::uint64_t>(riffSize).Le<std::uint64_t>(dataBytes).Le<std::uint64_t>(frames).Le<std::uint32_t>(0);
    } else {
        const std::uint8_t zeros[kDs64Payload] = {};
        out.Tag("JUNK").Le<std::uint32_t>(kDs64Payload).Raw(zeros, sizeof zeros);
    }

    out.Tag("fmt ").Le<std::uint32_t>(static_cast<std::uint32_t>(FormatPayload(formatTag_)));
    out.Le<std::uint16_t>(formatTag_).Le<std::uint16_t>(format_.channels);
    out.Le<std::uint32_t>(format_.rate).Le<std::uint32_t>(static_cast<std::uint32_t>(format_.BytesPerSecond()));
    out.Le<std::uint16_t>(static_cast<std::uint16_t>(format_.BlockAlign())).Le<std::uint16_t>(format_.containerBits);
    if (formatTag_ == kFormatFloat) out.Le<std::uint16_t>(0);
    if (formatTag_ == kFormatExtensible) {
        out.Le<std::uint16_t>(kExtensionSize).Le<std::uint16_t>(format_.ValidBits());
        out.Le<std::uint32_t>(ChannelMaskOf(format_));
        std::uint8_t subFormat[16];
        std::copy(std::begin(kPcmSubFormat), std::end(kPcmSubFormat), subFormat);
        if (format_.encoding == Encoding::Float) subFormat[0] = static_cast<std::uint8_t>(kFormatFloat);
        out.Raw(subFormat, sizeof subFormat);
    }
    // The format wants the frame count in every file that is not WAVE_FORMAT_PCM, and
    // readers check for it; RF64 keeps it in ds64 and the chunk says so.
    if (formatTag_ != kFormatPcm) {
        out.Tag("fact").Le<std::uint32_t>(4);
        out.Le<std::uint32_t>(rf64 ? kSeeDs64 : static_cast<std::uint32_t>(frames));
    }

    out.Tag("data").Le<std::uint32_t>(rf64 ? kSeeDs64 : static_cast<std::uint32_t>(dataBytes));
    return out.Take();
}

}  // namespace wavfile
