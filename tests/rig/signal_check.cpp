#include "tests/rig/signal_check.h"

#include "tests/rig/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace rig {

namespace {

// The inverse of an odd number modulo 2^16: how many frames a counter step stands for.
std::uint16_t InverseOf(std::uint16_t odd) {
    std::uint32_t inverse = odd;  // right in the low 3 bits; each round doubles them
    // Newton's iteration, with the unsigned wrap-around intended. The correct low bits go from 3
    // to 6, 12 and 24, so the 16 that are returned are covered. For 3 the result is 43691, as 3 *
    // 43691 = 2 * 65536 + 1.
    for (int i = 0; i < 4; ++i) inverse *= 2u - odd * inverse;
    return static_cast<std::uint16_t>(inverse);
}

// `counter(frame)` is the top 16 bits of the channel's sample, `silent(frame)` whether
// every channel of the frame is zero. The all-zero frames before the signal arrived.
template <class Counter, class Silent>
std::size_t LeadingSilence(std::size_t frames, std::uint16_t stride, Counter counter, Silent silent) {
    std::size_t start = 0;
    while (start < frames && silent(start)) ++start;
    // Frame 0 of a counter cycle is all zero too: keep it when the signal goes on from it.
    if (start > 0 && start < frames && counter(start) == stride) --start;
    // Equals the frame count when everything is silent. With 100 zero frames followed by the
    // counter values 1, 2, 3 on stride 1, the result is 99, since the last zero is the signal's
    // own frame 0.
    return start;
}

// Walks the channel once and measures each step in signal frames, where 1 is the normal step.
// Frame numbers in the report count from the start of the recording, leading silence included,
// while its frame total leaves that silence out.
template <class Counter, class Silent>
CounterReport CheckCounterWith(std::size_t frames, int channel, Counter counter, Silent silent) {
    CounterReport report;
    const std::uint16_t stride = CounterStride(channel);
    const std::uint16_t framesPerStep = InverseOf(stride);
    const std::size_t start = LeadingSilence(frames, stride, counter, silent);
    report.leadingSilence = start;
    report.frames = frames - start;
    if (report.frames == 0) return report;
    // Multiplying by the inverse undoes the stride, which gives the signal's own frame number
    // modulo 2^16 at which the recording starts.
    report.first = static_cast<std::uint16_t>(counter(start) * framesPerStep);
    std::uint16_t previous = counter(start);
    for (std::size_t frame = start + 1; frame < frames; ++frame) {
        const std::uint16_t value = counter(frame);
        // Both casts to 16 bits matter: they make the counter's wrap from 65535 to 0 an ordinary
        // step. On stride 3, going from 30 to 36 is a difference of 6, and 6 * 43691 modulo 2^16
        // is 2, so one frame was dropped.
        const auto advanced = static_cast<std::uint16_t>(static_cast<std::uint16_t>(value - previous) * framesPerStep);
        if (advanced != 1) {
            if (report.discontinuities == 0) report.firstGap = frame;
            // A counter that stands still has advanced 0 and adds one repeated frame. One that
            // goes back from 6 to 5 on stride 1 has advanced 0xFFFF and adds two, because frames 5
            // and 6 both come again.
            ++report.discontinuities;
            // An advance in the lower half is a forward jump; otherwise the counter went back.
            if (advanced == 0 || advanced >= 0x8000)
                report.repeated += static_cast<std::uint16_t>(-advanced) + 1u;
            else
                report.dropped += advanced - 1u;
        }
        // Moves on after a gap too, so that one jump counts once and the frames behind it are
        // judged from the new position.
        previous = value;
    }
    return report;
}

// Looks at all channels together, because a single one passes through zero as part of the signal,
// as the sine does in frame 0.
template <class Sample>
bool SilentFrame(const Sample* samples, std::size_t frame, int channels) {
    const Sample* first = samples + frame * static_cast<std::size_t>(channels);
    return std::all_of(first, first + channels, [](Sample s) { return s == 0; });
}

// RMS level relative to full scale, in decibels. Half a full-scale sine has an RMS of 0.354, hence
// about -9.03 dB; no frames or pure silence give minus infinity.
template <class Sample>
double LevelDbOf(const Sample* samples, std::size_t frames, int channels, int channel, double fullScale) {
    if (frames == 0) return -std::numeric_limits<double>::infinity();
    double sum = 0;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double value = samples[frame * static_cast<std::size_t>(channels) + channel] / fullScale;
        sum += value * value;
    }
    const double rms = std::sqrt(sum / static_cast<double>(frames));
    return rms == 0 ? -std::numeric_limits<double>::infinity() : 20.0 * std::log10(rms);
}

// Whether a channel is a pure tone: each sample is k times the one before less the one
// before that (x[n+1] + x[n-1] = 2 cos(w) x[n]), for one k below 2, which a ramp or a
// mix of counters is not.
bool IsSine(const std::int32_t* wide, std::size_t frames, int channels, int channel) {
    const auto at = [&](std::size_t frame) {
        return static_cast<double>(wide[frame * static_cast<std::size_t>(channels) + channel]);
    };
    double across = 0, middle = 0;
    for (std::size_t n = 1; n + 1 < frames; ++n) {
        across += (at(n + 1) + at(n - 1)) * at(n);
        middle += at(n) * at(n);
    }
    // Also reached with fewer than three frames, where the loop has no sample with two neighbours
    // and nothing can be said about the shape.
    if (middle == 0) return false;
    // This k is the least-squares fit of the recurrence over all inner samples. At 48000 Hz a 1000
    // Hz tone gives about 1.983; the limit of 1.999 below corresponds to about 242 Hz at that
    // rate, and a slower tone is not taken for a sine.
    const double k = across / middle;
    double residual = 0;
    for (std::size_t n = 1; n + 1 < frames; ++n) {
        const double error = at(n + 1) + at(n - 1) - k * at(n);
        residual += error * error;
    }
    // Loose enough for a sine with a few gaps in it.
    return k < 1.999 && residual < 1e-2 * middle;
}

std::uint16_t Top16(std::int32_t wide) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(wide) >> 16); }

// The sine's level: half scale, 0.5 / sqrt(2).
constexpr double kSineLevelDb = -9.03;
// Share of a channel's steps that must be one counter stride for the channel to be it.
constexpr double kStrideShare = 0.9;
// Limits the accepted strides to the odd numbers from 1 to 63, as channel 32 has stride 63.
constexpr int kMostChannels = 32;

}  // namespace

// `channel` says where in the recording to read and `rigChannel` which counter to expect there; a
// negative `rigChannel` means that the two are the same. Rig channel 3 recorded as channel 0 is
// checked with 0 and 3, so with stride 5.
CounterReport CheckCounter(const std::int16_t* samples, std::size_t frames, int channels, int channel, int rigChannel) {
    const std::size_t step = static_cast<std::size_t>(channels);
    return CheckCounterWith(
        frames, rigChannel < 0 ? channel : rigChannel,
        [&](std::size_t frame) { return static_cast<std::uint16_t>(samples[frame * step + channel]); },
        [&](std::size_t frame) { return SilentFrame(samples, frame, channels); });
}

// Judges the top 16 bits alone. Whether the bits below them are right is counted by CheckChannels.
CounterReport CheckCounter(const std::int32_t* wide, std::size_t frames, int channels, int channel, int rigChannel) {
    const std::size_t step = static_cast<std::size_t>(channels);
    return CheckCounterWith(
        frames, rigChannel < 0 ? channel : rigChannel,
        [&](std::size_t frame) { return Top16(wide[frame * step + channel]); },
        [&](std::size_t frame) { return SilentFrame(wide, frame, channels); });
}

SilenceReport FindSilences(const std::int16_t* samples, std::size_t frames, int channels, std::size_t leastFrames,
                           std::size_t within) {
    // Next to a zero crossing the half-scale sine is still some 2000 from zero, a frame
    // away at 1 kHz and 48 kHz: only silence stays below this for two frames.
    constexpr int kQuiet = 100;
    const auto quiet = [&](std::size_t frame) { return std::abs(samples[frame * channels]) < kQuiet; };
    SilenceReport report;
    std::size_t frame = 0;
    while (frame < frames && quiet(frame)) ++frame;
    report.leadingSilence = frame;
    const std::size_t end = std::min(frames, frame + within);
    report.frames = end - frame;
    std::size_t run = 0;
    for (; frame < end; ++frame) {
        if (quiet(frame)) {
            ++run;
            continue;
        }
        if (run >= leastFrames) {
            if (report.runs == 0) report.firstRun = frame - run - report.leadingSilence;
            ++report.runs;
            report.silentFrames += run;
        }
        run = 0;
    }
    // A break the window ends in, unless the recording ends in it too.
    if (run >= leastFrames) {
        while (frame < frames && quiet(frame)) ++frame;
        if (frame < frames) {
            if (report.runs == 0) report.firstRun = end - run - report.leadingSilence;
            ++report.runs;
            report.silentFrames += run;
        }
    }
    return report;
}

std::string Describe(const SilenceReport& report) {
    char text[160];
    std::snprintf(text, sizeof text, "%zu breaks, %zu frames of silence in %zu frames (the first at frame %zu)",
                  report.runs, report.silentFrames, report.frames, report.firstRun);
    return text;
}

double LevelDb(const std::int16_t* samples, std::size_t frames, int channels, int channel) {
    return LevelDbOf(samples, frames, channels, channel, 32768.0);
}

double LevelDb(const std::int32_t* wide, std::size_t frames, int channels, int channel) {
    return LevelDbOf(wide, frames, channels, channel, 2147483648.0);
}

// Finds out for each recorded channel which rig channel it carries. A counter is looked for first,
// then the sine; a channel that matches neither keeps the report's default rig channel.
std::vector<ChannelReport> CheckChannels(const std::int32_t* wide, std::size_t frames, int channels, int rigResolution,
                                         int resolution) {
    const std::size_t step = static_cast<std::size_t>(channels);
    std::size_t start = 0;
    while (start < frames && SilentFrame(wide, start, channels)) ++start;
    // Bits can be expected to match only as far as both the rig's format and the recording's carry
    // them: a 24-bit rig recorded in 32 bits gives 24, and the mask 0xFFFFFF00.
    const int bits = std::min({rigResolution, resolution, 32});
    const std::uint32_t kept = bits >= 32 ? ~0u : ~((1u << (32 - bits)) - 1);

    std::vector<ChannelReport> reports(step);
    // A histogram of the steps between neighbouring frames, with one entry for each possible
    // 16-bit difference. It is shared by the channels and so has to be cleared for each.
    std::vector<std::size_t> steps(1u << 16);
    for (int channel = 0; channel < channels; ++channel) {
        ChannelReport& report = reports[channel];
        const std::int32_t* first = wide + start * step;
        const std::size_t count = frames - start;
        report.levelDb = LevelDb(first, count, channels, channel);

        std::fill(steps.begin(), steps.end(), 0);
        for (std::size_t frame = 1; frame < count; ++frame)
            ++steps[static_cast<std::uint16_t>(Top16(first[frame * step + channel]) -
                                               Top16(first[(frame - 1) * step + channel]))];
        const auto most = std::max_element(steps.begin(), steps.end());
        const auto stride = static_cast<int>(most - steps.begin());
        // A constant channel has its peak at step 0, which is even and so is no counter stride.
        // The share leaves room for gaps: of 999 steps, 900 must agree.
        if (count > 1 && stride % 2 == 1 && stride < 2 * kMostChannels &&
            static_cast<double>(*most) >= kStrideShare * static_cast<double>(count - 1)) {
            // Reverses the stride formula 2c - 1, so stride 5 is channel 3.
            report.rigChannel = (stride + 1) / 2;
            // Takes the whole recording, not the part after the silence, so that the leading
            // silence is reported and gap positions count from the recording's first frame.
            report.counter = CheckCounter(wide, frames, channels, channel, report.rigChannel);
            for (std::size_t frame = 0; frame < count; ++frame) {
                const auto word = static_cast<std::uint32_t>(first[frame * step + channel]);
                // The pattern is built from the sample's own top 16 bits, so just the bits below
                // them can differ. At 24 bits counter 0x1234 should read 0x12341200; a sample cut
                // to 16 bits reads 0x12340000 and counts as inexact.
                if (((word ^ CounterPattern(Top16(first[frame * step + channel]))) & kept) != 0) ++report.inexact;
            }
        } else if (std::abs(report.levelDb - kSineLevelDb) < 1.0 && IsSine(first, count, channels, channel)) {
            report.rigChannel = 0;
        }
    }
    return reports;
}

std::size_t TimelineReport::FilledFrames() const {
    std::size_t total = 0;
    for (const FilledGap& gap : filled) total += gap.frames;
    return total;
}

// Holds each filled gap to the limit separately, so errors of +3 and -3 do not cancel here as they
// do in OffByAtTheEnd(). With no filled gaps it is true.
bool TimelineReport::KeptTime(long frames) const {
    return std::all_of(filled.begin(), filled.end(),
                       [frames](const FilledGap& gap) { return gap.offBy <= frames && gap.offBy >= -frames; });
}

// A positive sum means that the recording holds fewer frames than the signal ran through, a
// negative one that it holds more.
long TimelineReport::OffByAtTheEnd() const {
    long off = unfilledFrames;
    for (const FilledGap& gap : filled) off += gap.offBy;
    return off;
}

std::string Describe(const TimelineReport& report) {
    if (report.frames == 0) return "no signal";
    std::string text = std::to_string(report.unfilledDiscontinuities) + " unfilled gaps (" +
                       std::to_string(report.unfilledFrames) + " frames), " + std::to_string(report.filled.size()) +
                       " filled:";
    for (const FilledGap& gap : report.filled) {
        text += " " + std::to_string(gap.frames) + " frames at frame " + std::to_string(gap.frame) + " (off by " +
                std::to_string(gap.offBy) + ")";
    }
    return text;
}

TimelineReport CheckTimeline(const std::int32_t* wide, std::size_t frames, int channels, int channel) {
    const std::size_t step = static_cast<std::size_t>(channels);
    const std::uint16_t stride = CounterStride(channel);
    const std::uint16_t framesPerStep = InverseOf(stride);
    const auto counter = [&](std::size_t frame) { return Top16(wide[frame * step + channel]); };
    const auto silent = [&](std::size_t frame) { return SilentFrame(wide, frame, channels); };
    // How many frames of the signal lie from one counter value to the next.
    const auto advance = [&](std::uint16_t from, std::uint16_t to) {
        return static_cast<std::uint16_t>(static_cast<std::uint16_t>(to - from) * framesPerStep);
    };
    TimelineReport report;
    const std::size_t start = LeadingSilence(frames, stride, counter, silent);
    report.leadingSilence = start;
    report.frames = frames - start;
    if (report.frames == 0) return report;
    std::uint16_t previous = counter(start);
    for (std::size_t frame = start + 1; frame < frames; ++frame) {
        // A silent frame where the counter passes zero is the signal's own, unless silence
        // goes on after it: the counter moves on at once, so a run of silence that starts
        // there is a filled gap from that frame on (a server's cycles, and so where a
        // program's holes start, may fall in step with the counter's period).
        const bool signalsOwnZero =
            advance(previous, counter(frame)) == 1 && !(frame + 1 < frames && silent(frame + 1));
        if (silent(frame) && !signalsOwnZero) {
            std::size_t end = frame;
            while (end < frames && silent(end)) ++end;
            if (end == frames) break;
            // The counter tells frames only within its period: a gap longer than that is
            // off by what the period leaves over, as near to none as it can be.
            const auto offBy = static_cast<std::int16_t>(
                static_cast<std::uint16_t>(advance(previous, counter(end)) - (end - frame) - 1));
            report.filled.push_back({frame, end - frame, offBy});
            previous = counter(end);
            frame = end;
            continue;
        }
        if (const std::uint16_t step = advance(previous, counter(frame)); step != 1) {
            ++report.unfilledDiscontinuities;
            // In the lower half a jump forward, else the counter went back.
            report.unfilledFrames +=
                step < 0x8000 ? static_cast<long>(step) - 1 : static_cast<long>(step) - 0x10000 - 1;
        }
        previous = counter(frame);
    }
    return report;
}

std::string Describe(const CounterReport& report) {
    if (report.frames == 0) return "no signal";
    return std::to_string(report.discontinuities) + " gaps (" + std::to_string(report.dropped) + " frames dropped, " +
           std::to_string(report.repeated) + " repeated), the first at frame " + std::to_string(report.firstGap) +
           " of " + std::to_string(report.leadingSilence + report.frames);
}

// ReadWav takes the valid bits from an extensible header alone. There a 32-bit container may
// declare 24 valid bits, and that number goes before the container's.
int WavFile::Resolution() const { return validBits != 0 ? validBits : rig::Resolution(sampleFormat); }

// Returns false with `*error` set and `*wav` untouched when the file cannot be parsed. A
// well-formed file in an encoding that is not decoded here still gives true, with the header
// fields filled in, `decoded` unset and no samples.
bool ReadWav(const std::string& path, WavFile* wav, std::string* error) {
    const std::vector<std::uint8_t> bytes = wav_test::ReadFileBytes(path);
    const wav_test::WavFile parsed = wav_test::ParseWav(bytes);
    if (!parsed.error.empty() || parsed.waveTag != "WAVE" || (parsed.riffTag != "RIFF" && parsed.riffTag != "RF64")) {
        *error = path + ": " + (parsed.error.empty() ? "not a RIFF/RF64 WAVE file" : parsed.error);
        return false;
    }
    // This also protects the division further down, where a frame of zero channels would have zero
    // bytes.
    if (parsed.channels == 0) {
        *error = path + ": data chunk before fmt chunk";
        return false;
    }
    *wav = WavFile{};
    wav->rf64 = parsed.riffTag == "RF64";
    wav->formatTag = parsed.formatTag;
    wav->channels = parsed.channels;
    wav->rate = parsed.rate;
    wav->bitsPerSample = parsed.bitsPerSample;
    if (parsed.formatTag == 0xFFFE) {
        wav->validBits = parsed.validBits;
        wav->channelMask = parsed.channelMask;
    }
    // RF64 marks a size too large for 32 bits with 0xFFFFFFFF and keeps the real one in its ds64
    // chunk.
    wav->declaredDataBytes = wav->rf64 && parsed.dataSize32 == 0xFFFFFFFFu ? parsed.ds64DataSize : parsed.dataSize32;
    // Counts up to the end of the file, so any chunks after the data are included; taking the
    // smaller of this and the declared size later leaves them out.
    wav->dataBytesInFile = bytes.size() - parsed.dataOffset;

    const bool extensible = parsed.formatTag == 0xFFFE;
    const bool pcm = parsed.formatTag == 1 || (extensible && parsed.subFormat == wav_test::kPcmSubFormat);
    const bool ieeeFloat = parsed.formatTag == 3 || (extensible && parsed.subFormat == wav_test::kFloatSubFormat);
    const std::uint16_t bits = parsed.bitsPerSample;
    if (pcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
        wav->sampleFormat = bits == 8    ? SampleFormat::kU8
                            : bits == 16 ? SampleFormat::kS16
                            : bits == 24 ? SampleFormat::kS24
                                         : SampleFormat::kS32;
        wav->decoded = true;
    } else if (ieeeFloat && bits == 32) {
        wav->sampleFormat = SampleFormat::kFloat32;
        wav->decoded = true;
    }
    if (!wav->decoded) return true;

    // Whole frames of what the header declares, as far as the file holds them.
    const std::size_t sampleBytes = static_cast<std::size_t>(BytesPerSample(wav->sampleFormat));
    const std::size_t frameBytes = sampleBytes * wav->channels;
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(wav->declaredDataBytes, wav->dataBytesInFile));
    // Drops an incomplete last frame: with 16-bit stereo a frame has 4 bytes, so 1003 bytes become
    // 1000, or 250 frames.
    take -= take % frameBytes;
    const std::uint8_t* data = bytes.data() + parsed.dataOffset;
    wav->wide.resize(take / sampleBytes);
    for (std::size_t i = 0; i < wav->wide.size(); ++i)
        wav->wide[i] = DecodeSample(data + i * sampleBytes, wav->sampleFormat);
    // The 16-bit copy is made for s16le files alone, where the low half of each wide value is zero
    // and the shift loses nothing.
    if (wav->sampleFormat == SampleFormat::kS16) {
        wav->samples.resize(wav->wide.size());
        std::transform(wav->wide.begin(), wav->wide.end(), wav->samples.begin(),
                       [](std::int32_t w) { return static_cast<std::int16_t>(w >> 16); });
    }
    return true;
}

}  // namespace rig
