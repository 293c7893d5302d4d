// Sample formats in the seam's terms, for both servers: how a device's samples are kept
// in full, from the format a server lists or the name a node's audio.format states, and
// which sample format a stream asks for. Each backend only maps its own format ids to
// these.
#pragma once

#include <string_view>

#include "wavfile/wav_format.h"

namespace platform::audio {

// How a server's sample format is kept in full: narrower or companded samples as 16-bit
// ones, 18 to 24 bits (24 in 32 too) as 24-bit ones, 32-bit integers, and floats as
// 32-bit floats, which a WAV file of this kind holds. Unknown says nothing.
enum class KeptSamples { Unknown, Int16, Int24, Int32, Float32 };

// The sample format an audio.format property names, as PipeWire spells its formats
// ("S16LE", "S24_32", "F32P"; either byte order, planar or not); Unknown for any other
// name. PipeWire's configuration states a device's own format so, and its PulseAudio
// layer passes the property on in the source's properties.
KeptSamples KeptSamplesNamed(std::string_view name);

// A device's format at its rate and channel count, its samples kept so (Unknown as
// 16-bit, the samples every server can give).
wavfile::WavFormat KeptFormat(KeptSamples kept, std::uint32_t rate, std::uint16_t channels);

inline bool IsInteger(KeptSamples kept) {
    return kept == KeptSamples::Int16 || kept == KeptSamples::Int24 || kept == KeptSamples::Int32;
}

// What a stream asks the server for to carry these samples: little-endian, interleaved.
// 24 valid bits in 32 are the top ones, as in a WAV file: plain 32-bit samples.
enum class StreamSamples { U8, S16, S24, S32, F32 };
StreamSamples StreamSamplesOf(const wavfile::WavFormat& format);

}  // namespace platform::audio
