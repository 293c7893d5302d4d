// Prints what a recording holds, one "key: value" per line, for tests, the demo and the
// benchmarks:
//   format, sample_format, channels, rate, bits, valid_bits, channel_mask,
//   declared_frames, frames, seconds, left_level_db (RMS), left_peak_db, rig_channels, inexact,
//   counter_first, leading_silence, discontinuities, dropped, repeated
// rig_channels names, for each channel of the file, the rig channel it carries (0 the
// sine, -1 none); inexact counts counter samples that lost bits the rig's signal has,
// at the rig's resolution (--rig-format, by default the file's own format). The counter
// lines are about the first channel that carries a counter.
// Exit status: 0 for a readable file in a format it decodes, 1 otherwise.
//
//   wav_check [--rig-format s16le|s24le|s32le|float32le] FILE.wav
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/rig/signal_check.h"

namespace {

const char* FormatTagName(std::uint16_t tag) {
    switch (tag) {
        case 1:
            return "PCM";
        case 3:
            return "FLOAT";
        case 0xFFFE:
            return "EXTENSIBLE";
        default:
            return "other";
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    const char* rigFormatName = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rig-format") == 0 && i + 1 < argc)
            rigFormatName = argv[++i];
        else if (path == nullptr)
            path = argv[i];
        else
            path = "";
    }
    rig::SampleFormat rigFormat{};
    if (path == nullptr || *path == '\0' ||
        (rigFormatName != nullptr && !rig::ParseSampleFormat(rigFormatName, &rigFormat))) {
        std::fprintf(stderr, "usage: wav_check [--rig-format s16le|s24le|s32le|float32le] FILE.wav\n");
        return 2;
    }
    rig::WavFile wav;
    std::string error;
    if (!rig::ReadWav(path, &wav, &error)) {
        std::fprintf(stderr, "wav_check: %s\n", error.c_str());
        return 1;
    }
    std::printf("format: %s%s\n", wav.rf64 ? "RF64 " : "WAV ", FormatTagName(wav.formatTag));
    std::printf("channels: %u\nrate: %u\nbits: %u\n", wav.channels, wav.rate, wav.bitsPerSample);
    if (wav.formatTag == 0xFFFE) std::printf("valid_bits: %u\nchannel_mask: 0x%x\n", wav.validBits, wav.channelMask);
    const unsigned frameBytes = wav.channels * (wav.bitsPerSample / 8u);
    std::printf("declared_frames: %" PRIu64 "\n", frameBytes == 0 ? 0 : wav.declaredDataBytes / frameBytes);
    if (!wav.decoded || wav.channels == 0) {
        std::fprintf(stderr, "wav_check: %s: samples in a format it does not read\n", path);
        return 1;
    }
    std::printf("sample_format: %s\n", rig::SampleFormatName(wav.sampleFormat));
    const std::size_t frames = wav.Frames();
    std::printf("frames: %zu\nseconds: %.3f\n", frames, wav.rate ? static_cast<double>(frames) / wav.rate : 0.0);
    std::printf("left_level_db: %.1f\n", rig::LevelDb(wav.wide.data(), frames, wav.channels, 0));
    std::int64_t peak = 0;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        peak = std::max(peak, std::abs(std::int64_t{wav.wide[frame * wav.channels]}));
    }
    std::printf("left_peak_db: %.1f\n", 20 * std::log10(static_cast<double>(peak) / 2147483648.0));

    const int rigResolution = rigFormatName != nullptr ? rig::Resolution(rigFormat) : wav.Resolution();
    const auto reports = rig::CheckChannels(wav.wide.data(), frames, wav.channels, rigResolution, wav.Resolution());
    std::string map;
    std::size_t inexact = 0;
    const rig::ChannelReport* counter = nullptr;
    for (const rig::ChannelReport& report : reports) {
        if (!map.empty()) map += ' ';
        map += std::to_string(report.rigChannel);
        inexact += report.inexact;
        if (counter == nullptr && report.rigChannel > 0) counter = &report;
    }
    std::printf("rig_channels: %s\ninexact: %zu\n", map.c_str(), inexact);
    if (counter != nullptr) {
        const rig::CounterReport& c = counter->counter;
        std::printf("counter_first: %u\nleading_silence: %zu\ndiscontinuities: %zu\ndropped: %zu\nrepeated: %zu\n",
                    c.first, c.leadingSilence, c.discontinuities, c.dropped, c.repeated);
    }
    return 0;
}
