/*
 * Generates the rig's test signal as left-justified 32-bit values and converts such values to and
 * from the bytes of each sample format. One table gives each format's name, size and resolution,
 * and both the generator and the byte conversions rely on it. The signal depends on the frame
 * number alone, with no state between calls, so a checker can compute any frame by itself.
 */
#include "tests/rig/signal.h"

#include <cmath>
#include <cstring>
#include <string>

namespace rig {

namespace {

struct FormatInfo {
    SampleFormat format;
    const char* name;
    int bytes;
    int resolution;
};

constexpr FormatInfo kFormats[] = {
    {SampleFormat::kU8, "u8", 1, 8},
    {SampleFormat::kS16, "s16le", 2, 16},
    {SampleFormat::kS24, "s24le", 3, 24},
    {SampleFormat::kS32, "s32le", 4, 32},
    {SampleFormat::kFloat32, "float32le", 4, 24},
};

const FormatInfo& Info(SampleFormat format) {
    for (const FormatInfo& info : kFormats)
        if (info.format == format) return info;
    // A format missing from the table is treated as s16le, so this index depends on the order of
    // the rows.
    return kFormats[1];
}

// The top `bits` bits of a 32-bit word.
std::uint32_t TopBits(std::uint32_t word, int bits) {
    // Needs at least 1 bit. For 24 bits the mask clears the low 8, so 0x12341234 becomes
    // 0x12341200.
    return bits >= 32 ? word : word & ~((std::uint32_t{1} << (32 - bits)) - 1);
}

}  // namespace

bool ParseSampleFormat(std::string_view name, SampleFormat* format) {
    for (const FormatInfo& info : kFormats) {
        if (name == info.name) {
            *format = info.format;
            return true;
        }
    }
    return false;
}

const char* SampleFormatName(SampleFormat format) { return Info(format).name; }
int BytesPerSample(SampleFormat format) { return Info(format).bytes; }
int Resolution(SampleFormat format) { return Info(format).resolution; }

std::int32_t SignalWide(std::int64_t frame, int channel, SampleFormat format, double rate, double frequency) {
    const int bits = Resolution(format);
    if (channel != 0) {
        // Unsigned arithmetic wraps, so cutting the product to 16 bits gives the counter modulo
        // 2^16: channel 2 has stride 3, and its frame 30000 holds 90000 - 65536 = 24464.
        const auto counter = static_cast<std::uint16_t>(static_cast<std::uint64_t>(frame) * CounterStride(channel));
        return static_cast<std::int32_t>(TopBits(CounterPattern(counter), bits));
    }
    // Half scale at the format's own resolution: 16383 at 16 bits.
    const double phase = 2.0 * M_PI * frequency * static_cast<double>(frame) / rate;
    const double half = std::ldexp(1.0, bits - 2) - 1.0;
    const auto value = static_cast<std::int64_t>(std::llround(half * std::sin(phase)));
    // The shift is done unsigned because the sine's value may be negative; it moves the value's
    // lowest bit to the lowest bit the format keeps.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << (32 - bits));
}

std::int16_t SignalValue(std::int64_t frame, int channel, double rate, double frequency) {
    return static_cast<std::int16_t>(SignalWide(frame, channel, SampleFormat::kS16, rate, frequency) >> 16);
}

void EncodeSamples(const std::int32_t* wide, std::size_t count, SampleFormat format, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto word = static_cast<std::uint32_t>(wide[i]);
        switch (format) {
            // Eight-bit samples are unsigned with silence at 128, so flipping the top bit turns
            // the signed value into that form.
            case SampleFormat::kU8:
                *out++ = static_cast<std::uint8_t>((word >> 24) ^ 0x80);
                break;
            case SampleFormat::kS16:
            case SampleFormat::kS24:
            case SampleFormat::kS32: {
                const int bytes = BytesPerSample(format);
                // Takes the top bytes of the word, lowest first. For three bytes the shifts are 8,
                // 16 and 24, and the word's lowest byte is dropped.
                for (int b = 0; b < bytes; ++b) *out++ = static_cast<std::uint8_t>(word >> (8 * (4 - bytes + b)));
                break;
            }
            case SampleFormat::kFloat32: {
                // Exact: the wide value has at most 24 significant bits.
                const float value = static_cast<float>(std::ldexp(static_cast<double>(wide[i]), -31));
                // A byte buffer promises no alignment for a float, so the value is copied instead
                // of stored through a cast pointer.
                std::memcpy(out, &value, 4);
                out += 4;
                break;
            }
        }
    }
}

std::int32_t DecodeSample(const std::uint8_t* in, SampleFormat format) {
    switch (format) {
        case SampleFormat::kU8:
            return static_cast<std::int32_t>(std::uint32_t{static_cast<std::uint8_t>(in[0] ^ 0x80)} << 24);
        case SampleFormat::kS16:
        case SampleFormat::kS24:
        case SampleFormat::kS32: {
            const int bytes = BytesPerSample(format);
            std::uint32_t word = 0;
            for (int b = 0; b < bytes; ++b) word |= std::uint32_t{in[b]} << (8 * (4 - bytes + b));
            return static_cast<std::int32_t>(word);
        }
        case SampleFormat::kFloat32: {
            float value;
            std::memcpy(&value, in, 4);
            const double scaled = std::ldexp(static_cast<double>(value), 31);
            // The limits come before the rounding because the result must fit 32 bits: 1.0 scales
            // to 2^31, one more than the largest value. The negated comparison is what catches
            // NaN.
            if (!(scaled > -2147483648.0)) return INT32_MIN;  // also NaN
            if (scaled >= 2147483647.0) return INT32_MAX;
            return static_cast<std::int32_t>(std::llround(scaled));
        }
    }
    return 0;
}

}  // namespace rig
