/*
 * Translates between sample format names, the WAV formats audio is kept in and the sample types of
 * a stream. KeptSamplesNamed strips a name to its core and looks it up in a table, KeptFormat
 * builds a WAV format from the result, and StreamSamplesOf picks the stream type for such a
 * format.
 */
#include "platform/audio/sample_format.h"

#include <algorithm>
#include <iterator>

namespace platform::audio {

namespace {

struct NamedSamples {
    std::string_view name;
    KeptSamples kept;
};

// 24 bits in 32 are kept as 24-bit samples, which the servers unpack exactly: readers of
// WAV files do not all take samples padded in a larger container.
constexpr NamedSamples kNames[] = {
    {"S8", KeptSamples::Int16},    {"U8", KeptSamples::Int16},     {"S16", KeptSamples::Int16},
    {"U16", KeptSamples::Int16},   {"ULAW", KeptSamples::Int16},   {"ALAW", KeptSamples::Int16},
    {"S18", KeptSamples::Int24},   {"S20", KeptSamples::Int24},    {"S24", KeptSamples::Int24},
    {"U24", KeptSamples::Int24},   {"S24_32", KeptSamples::Int24}, {"U24_32", KeptSamples::Int24},
    {"S32", KeptSamples::Int32},   {"U32", KeptSamples::Int32},    {"F32", KeptSamples::Float32},
    {"F64", KeptSamples::Float32},
};

bool EndsWith(std::string_view text, std::string_view end) {
    // Strictly longer, so removing the ending never leaves an empty name.
    return text.size() > end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

// "S24_32LE" becomes "S24_32" and gives Int24; "F32P" becomes "F32" and gives Float32. At most one
// ending is removed, and the rest must match a table entry exactly, case included, or the result
// is Unknown.
KeptSamples KeptSamplesNamed(std::string_view name) {
    // The byte order and the planar layout say nothing of how a sample is kept.
    if (EndsWith(name, "LE") || EndsWith(name, "BE")) {
        name.remove_suffix(2);
    } else if (EndsWith(name, "P")) {
        name.remove_suffix(1);
    }
    const auto* found =
        std::find_if(std::begin(kNames), std::end(kNames), [&](const NamedSamples& n) { return n.name == name; });
    return found != std::end(kNames) ? found->kept : KeptSamples::Unknown;
}

wavfile::WavFormat KeptFormat(KeptSamples kept, std::uint32_t rate, std::uint16_t channels) {
    wavfile::WavFormat format;
    format.rate = rate;
    format.channels = channels;
    switch (kept) {
        case KeptSamples::Int24:
            format.containerBits = 24;
            break;
        case KeptSamples::Int32:
            format.containerBits = 32;
            break;
        case KeptSamples::Float32:
            format.containerBits = 32;
            format.encoding = wavfile::Encoding::Float;
            break;
        // Unknown lands here together with Int16, so a caller that must tell them apart has to
        // check before calling. The integer cases leave the encoding at WavFormat's default.
        default:
            format.containerBits = 16;
            break;
    }
    return format;
}

StreamSamples StreamSamplesOf(const wavfile::WavFormat& format) {
    // Tested before the width, because Float32 and Int32 both have 32-bit containers and the
    // switch would take floats for S32.
    if (format.encoding == wavfile::Encoding::Float) return StreamSamples::F32;
    switch (format.containerBits) {
        case 8:
            return StreamSamples::U8;
        case 24:
            return StreamSamples::S24;
        case 32:
            return StreamSamples::S32;
        default:
            return StreamSamples::S16;
    }
}

}  // namespace platform::audio
