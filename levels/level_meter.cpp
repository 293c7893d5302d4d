/*
 * Turns blocks of samples into peak levels and a clip count, and passes them to a reader through
 * relaxed atomics. Start sets the format and clears the totals, Measure scans a block into local
 * results and then merges them, and Read copies the totals out and empties the per-meter peaks. No
 * lock ties the values together, so one reading may mix totals from before and after a block. The
 * format itself is a plain member, so Start must not overlap Measure.
 */
#include "levels/level_meter.h"

#include <cmath>
#include <cstring>

namespace levels {
namespace {

using Level = std::uint32_t;
constexpr Level kFullScale = RecordingLevels::kFullScale;

// A failed exchange reloads seen, so the loop ends once another thread has stored as much, and
// tries again if Read has just put the level back to zero.
void RaiseTo(std::atomic<Level>& level, Level value) {
    Level seen = level.load(std::memory_order_relaxed);
    while (seen < value && !level.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// A sample's distance from silence, in units of kFullScale.
Level FromUnsigned8(const std::uint8_t* p) {
    // Silence is 128 in this format: a byte of 0 is 128 away and gives 128 << 23 = 2^30, the same
    // top that the other integer decoders reach.
    const int value = int{p[0]} - 128;
    return static_cast<Level>(value < 0 ? -value : value) << 23;
}
Level FromInteger16(const std::uint8_t* p) {
    // The cast brings in the sign: bytes 00 80 become -32768, which is negated as an int, where
    // 32768 fits.
    const auto value = static_cast<std::int16_t>(p[0] | p[1] << 8);
    return static_cast<Level>(value < 0 ? -value : value) << 15;
}
Level FromInteger24(const std::uint8_t* p) {
    // Into the top of 32 bits, so that the sign comes along.
    const auto value =
        static_cast<std::int32_t>(std::uint32_t{p[0]} << 8 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 24) >>
        8;
    return static_cast<Level>(value < 0 ? -value : value) << 7;
}
Level FromInteger32(const std::uint8_t* p) {
    const auto value = static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                                 std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    // Widened first, because -2^31 has no positive counterpart in 32 bits. Halving then brings
    // 2^31 down to 2^30.
    const std::int64_t magnitude = value < 0 ? -std::int64_t{value} : value;
    return static_cast<Level>(magnitude >> 1);
}
Level FromFloat32(const std::uint8_t* p) {
    float value = 0;
    std::memcpy(&value, p, sizeof value);
    const float magnitude = std::fabs(value);
    // Far beyond full scale is as loud as the meter goes; NaN is no level at all.
    if (!(magnitude < 3.99f)) return magnitude > 0 ? 0xFFFFFFFFu : 0;
    // Below 3.99 the product stays under 2^32, so the conversion cannot overflow.
    return static_cast<Level>(magnitude * static_cast<float>(kFullScale));
}

// The least level that counts as clipped, the same in every format: the largest positive
// value a 16-bit sample holds, 32767/32768 of full scale. Integer audio carried as float
// (PipeWire's) has its top there, never at 1.0, so a float file counts what the 16-bit
// file of the same signal counts; the finer formats count their top values with it.
// 8-bit samples, coarser, count from their own largest, 127/128.
Level ClipLevel(const wavfile::WavFormat& format) {
    // The highest byte, 255, is only 127 above silence, and 127 << 23 lies below 32767 << 15: with
    // the common threshold only a byte of 0 would count.
    if (format.encoding == wavfile::Encoding::Integer && format.containerBits == 8) return Level{127} << 23;
    return Level{32767} << 15;
}

// Counts samples, not frames: a stereo frame with both channels at the threshold adds two.
template <Level (*Decode)(const std::uint8_t*)>
void Scan(const std::uint8_t* samples, std::size_t frames, unsigned channels, unsigned sampleBytes, Level clipAt,
          bool oneMeter, Level (&peaks)[RecordingLevels::kMostMeters], std::uint64_t& clipped) {
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (unsigned channel = 0; channel < channels; ++channel, samples += sampleBytes) {
            const Level level = Decode(samples);
            Level& peak = peaks[oneMeter ? 0 : channel];
            if (level > peak) peak = level;
            if (level >= clipAt) ++clipped;
        }
    }
}

}  // namespace

void LevelMeter::Start(const wavfile::WavFormat& format) {
    format_ = format;
    for (auto& peak : peaks_) peak.store(0, std::memory_order_relaxed);
    highest_.store(0, std::memory_order_relaxed);
    clipped_.store(0, std::memory_order_relaxed);
    frames_.store(0, std::memory_order_relaxed);
    fileBytes_.store(0, std::memory_order_relaxed);
    rate_.store(format.rate, std::memory_order_relaxed);
    const std::uint32_t isFloat = format.encoding == wavfile::Encoding::Float ? 1 : 0;
    // Channels take bits 0 to 15, valid bits 16 to 23, the float flag bit 24; 16-bit integer
    // stereo is 0x100002. One store keeps a reader from pairing one format's channels with
    // another's depth.
    shape_.store(std::uint32_t{format.channels} | std::uint32_t{format.ValidBits()} << 16 | isFloat << 24,
                 std::memory_order_relaxed);
}

void LevelMeter::Measure(const void* data, std::size_t bytes, std::uint64_t fileBytes) {
    const unsigned channels = format_.channels;
    const unsigned sampleBytes = format_.containerBits / 8u;
    if (channels == 0 || sampleBytes == 0) return;
    // An incomplete frame at the end is left out: 10 bytes of 16-bit stereo count as 2 frames.
    const std::size_t frames = bytes / (std::size_t{channels} * sampleBytes);
    frames_.fetch_add(frames, std::memory_order_relaxed);
    fileBytes_.store(fileBytes, std::memory_order_relaxed);
    // Length and file size are kept up even when nobody watches; only the costlier scan is
    // skipped, so such a block adds no peaks or clips.
    if (!watched_.load(std::memory_order_relaxed)) return;
    const auto* samples = static_cast<const std::uint8_t*>(data);
    // With more channels than meters, all share slot 0; indexing by channel would run past the
    // array.
    const bool oneMeter = channels > RecordingLevels::kMostMeters;
    const Level clipAt = ClipLevel(format_);
    Level peaks[RecordingLevels::kMostMeters] = {};
    std::uint64_t clipped = 0;
    if (format_.encoding == wavfile::Encoding::Float) {
        Scan<FromFloat32>(samples, frames, channels, sampleBytes, clipAt, oneMeter, peaks, clipped);
    } else if (sampleBytes == 1) {
        Scan<FromUnsigned8>(samples, frames, channels, sampleBytes, clipAt, oneMeter, peaks, clipped);
    } else if (sampleBytes == 2) {
        Scan<FromInteger16>(samples, frames, channels, sampleBytes, clipAt, oneMeter, peaks, clipped);
    } else if (sampleBytes == 3) {
        Scan<FromInteger24>(samples, frames, channels, sampleBytes, clipAt, oneMeter, peaks, clipped);
    } else {
        Scan<FromInteger32>(samples, frames, channels, sampleBytes, clipAt, oneMeter, peaks, clipped);
    }
    for (std::size_t meter = 0; meter < RecordingLevels::kMostMeters; ++meter) {
        if (peaks[meter] == 0) continue;
        RaiseTo(peaks_[meter], peaks[meter]);
        // Read never clears this one, so it keeps the highest peak since Start.
        RaiseTo(highest_, peaks[meter]);
    }
    if (clipped != 0) clipped_.fetch_add(clipped, std::memory_order_relaxed);
}

void LevelMeter::Read(RecordingLevels* levels) {
    const std::uint32_t shape = shape_.load(std::memory_order_relaxed);
    const std::uint32_t channels = shape & 0xFFFF;
    *levels = {};
    // Follows the choice in Measure: when the channels share slot 0, a single meter is reported.
    levels->cMeters = channels == 0 ? 0 : channels > RecordingLevels::kMostMeters ? 1 : channels;
    for (std::size_t meter = 0; meter < RecordingLevels::kMostMeters; ++meter) {
        // Taking and clearing in one step loses no peak raised in between. It also means that a
        // second reader would find only what came after the first.
        levels->peaks[meter] = peaks_[meter].exchange(0, std::memory_order_relaxed);
    }
    levels->highestPeak = highest_.load(std::memory_order_relaxed);
    levels->clippedSamples = clipped_.load(std::memory_order_relaxed);
    levels->frames = frames_.load(std::memory_order_relaxed);
    levels->fileBytes = fileBytes_.load(std::memory_order_relaxed);
    levels->rate = rate_.load(std::memory_order_relaxed);
    levels->channels = static_cast<std::uint16_t>(channels);
    levels->bitsPerSample = static_cast<std::uint16_t>(shape >> 16 & 0xFF);
    levels->isFloat = shape >> 24 & 1;
}

}  // namespace levels
