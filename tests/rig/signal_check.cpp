#include "tests/rig/signal_check.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace rig {

std::int16_t SignalValue(std::int64_t frame, int channel, double rate, double frequency) {
    if (channel != 0) return static_cast<std::int16_t>(static_cast<std::uint16_t>(frame & 0xFFFF));
    const double phase = 2.0 * M_PI * frequency * static_cast<double>(frame) / rate;
    return static_cast<std::int16_t>(std::lround(16383.0 * std::sin(phase)));
}

CounterReport CheckCounter(const std::int16_t* samples, std::size_t frames, int channels, int channel) {
    CounterReport report;
    const auto at = [&](std::size_t frame, int c) { return samples[frame * static_cast<std::size_t>(channels) + c]; };
    const auto silent = [&](std::size_t frame) {
        for (int c = 0; c < channels; ++c)
            if (at(frame, c) != 0) return false;
        return true;
    };
    std::size_t start = 0;
    while (start < frames && silent(start)) ++start;
    // Frame 0 of a counter cycle can be all zero too: keep it when the signal goes on from it.
    if (start > 0 && start < frames && static_cast<std::uint16_t>(at(start, channel)) == 1) --start;
    report.leadingSilence = start;
    report.frames = frames - start;
    if (report.frames == 0) return report;
    report.first = static_cast<std::uint16_t>(at(start, channel));
    std::uint16_t previous = report.first;
    for (std::size_t frame = start + 1; frame < frames; ++frame) {
        const auto value = static_cast<std::uint16_t>(at(frame, channel));
        const auto step = static_cast<std::uint16_t>(value - previous);
        if (step != 1) {
            ++report.discontinuities;
            // A step in the lower half is a forward jump; otherwise the counter went back.
            if (step == 0 || step >= 0x8000) report.repeated += static_cast<std::uint16_t>(previous - value) + 1u;
            else report.dropped += step - 1u;
        }
        previous = value;
    }
    return report;
}

double LevelDb(const std::int16_t* samples, std::size_t frames, int channels, int channel) {
    if (frames == 0) return -std::numeric_limits<double>::infinity();
    double sum = 0;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double value = samples[frame * static_cast<std::size_t>(channels) + channel] / 32768.0;
        sum += value * value;
    }
    const double rms = std::sqrt(sum / static_cast<double>(frames));
    return rms == 0 ? -std::numeric_limits<double>::infinity() : 20.0 * std::log10(rms);
}

namespace {

std::uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint64_t Le64(const unsigned char* p) { return Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32; }

}  // namespace

bool ReadWav(const std::string& path, WavFile* wav, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0 ||
        (std::memcmp(bytes.data(), "RIFF", 4) != 0 && std::memcmp(bytes.data(), "RF64", 4) != 0)) {
        *error = "not a RIFF/RF64 WAVE file";
        return false;
    }
    *wav = WavFile{};
    wav->rf64 = std::memcmp(bytes.data(), "RF64", 4) == 0;
    std::uint64_t ds64Data = 0;
    bool haveFormat = false;
    for (std::size_t pos = 12; pos + 8 <= bytes.size();) {
        const unsigned char* chunk = bytes.data() + pos;
        std::uint64_t size = Le32(chunk + 4);
        const std::size_t body = pos + 8;
        if (std::memcmp(chunk, "ds64", 4) == 0 && body + 16 <= bytes.size()) {
            ds64Data = Le64(bytes.data() + body + 8);
        } else if (std::memcmp(chunk, "fmt ", 4) == 0 && body + 16 <= bytes.size()) {
            const unsigned char* f = bytes.data() + body;
            wav->formatTag = Le16(f);
            wav->channels = Le16(f + 2);
            wav->rate = Le32(f + 4);
            wav->bitsPerSample = Le16(f + 14);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                *error = "data chunk before fmt chunk";
                return false;
            }
            if (wav->rf64 && size == 0xFFFFFFFFu) size = ds64Data;
            wav->declaredDataBytes = size;
            const std::size_t available = bytes.size() - body;
            std::size_t take = size < available ? static_cast<std::size_t>(size) : available;
            if (wav->bitsPerSample == 16) {
                const std::size_t frameBytes = 2u * wav->channels;
                take -= frameBytes == 0 ? 0 : take % frameBytes;
                wav->samples.resize(take / 2);
                std::memcpy(wav->samples.data(), bytes.data() + body, take);
            }
            return true;
        }
        pos = body + static_cast<std::size_t>(size) + (size & 1);
    }
    *error = "no data chunk";
    return false;
}

}  // namespace rig
