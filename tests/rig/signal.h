// The rig microphone's known signal, in each sample format the rig can give it.
//
// Channel 0 is a sine at half scale. Every other channel c is a counter: in frame f it
// holds f * (2c - 1) modulo 2^16 in its top 16 bits, so the step from one frame to the
// next says which channel it is (an odd stride, hence a counter that still runs through
// all 2^16 values) and any other step is a dropped or repeated frame. Formats wider than
// 16 bits repeat the counter's bits below it, so every bit of a sample is known and a
// recording that lost resolution shows it. Channel 1 counts plainly (stride 1).
//
// Checks look at samples as "wide" values: 32-bit, left-justified (a 16-bit sample v is
// v << 16, a float f is f * 2^31), so one check serves every format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rig {

enum class SampleFormat { kU8, kS16, kS24, kS32, kFloat32 };

// The sound server's names: u8, s16le, s24le (three bytes a sample), s32le, float32le.
bool ParseSampleFormat(std::string_view name, SampleFormat* format);
const char* SampleFormatName(SampleFormat format);
int BytesPerSample(SampleFormat format);
// Significant bits of a sample: the container's for integers, the mantissa's (24) for float.
int Resolution(SampleFormat format);

inline std::uint16_t CounterStride(int channel) { return static_cast<std::uint16_t>(2 * channel - 1); }

// The signal's sample in frame `frame` of channel `channel`, as a wide value at the
// format's resolution (the bits below it zero).
std::int32_t SignalWide(std::int64_t frame, int channel, SampleFormat format, double rate, double frequency);
// The same in 16-bit form.
std::int16_t SignalValue(std::int64_t frame, int channel, double rate, double frequency);

// The wide value a counter channel holds when its top 16 bits are `counter`, at full
// resolution; a sample at resolution r has its top r bits.
inline std::uint32_t CounterPattern(std::uint16_t counter) { return std::uint32_t{counter} << 16 | counter; }

// Little-endian samples in a format to and from wide values.
void EncodeSamples(const std::int32_t* wide, std::size_t count, SampleFormat format, std::uint8_t* out);
std::int32_t DecodeSample(const std::uint8_t* in, SampleFormat format);

}  // namespace rig
