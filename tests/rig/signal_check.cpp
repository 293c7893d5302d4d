#include "tests/rig/signal_check.h"

#include "tests/rig/wav_file.h"

#include <algorithm>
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

bool ReadWav(const std::string& path, WavFile* wav, std::string* error) {
    const std::vector<std::uint8_t> bytes = wav_test::ReadFileBytes(path);
    const wav_test::WavFile parsed = wav_test::ParseWav(bytes);
    if (!parsed.error.empty() || parsed.waveTag != "WAVE" || (parsed.riffTag != "RIFF" && parsed.riffTag != "RF64")) {
        *error = path + ": " + (parsed.error.empty() ? "not a RIFF/RF64 WAVE file" : parsed.error);
        return false;
    }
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
    wav->declaredDataBytes = wav->rf64 && parsed.dataSize32 == 0xFFFFFFFFu ? parsed.ds64DataSize : parsed.dataSize32;
    wav->dataBytesInFile = bytes.size() - parsed.dataOffset;
    if (wav->bitsPerSample == 16) {
        // Whole frames of what the header declares, as far as the file holds them.
        const std::size_t frameBytes = 2u * wav->channels;
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(wav->declaredDataBytes, wav->dataBytesInFile));
        take -= take % frameBytes;
        wav->samples.resize(take / 2);
        std::memcpy(wav->samples.data(), bytes.data() + parsed.dataOffset, take);
    }
    return true;
}

}  // namespace rig
