// Writes the rig microphone's signal (signal.h) to standard output, forever: interleaved
// little-endian samples in the format asked for. Channel 0 is a sine at half scale,
// every other channel a counter whose stride names the channel, so a recording shows
// each dropped or repeated frame, which channel went where, and the resolution it kept.
//
//   rig_signal [--rate 48000] [--channels 2] [--format s16le|s24le|s32le|float32le]
//              [--frequency 1000]
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "tests/rig/signal.h"

int main(int argc, char** argv) {
    long rate = 48000;
    long channels = 2;
    double frequency = 1000.0;
    rig::SampleFormat format = rig::SampleFormat::kS16;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "rig_signal: %s needs a value\n", argv[i]);
            return 2;
        }
        if (std::strcmp(argv[i], "--rate") == 0)
            rate = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--channels") == 0)
            channels = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--frequency") == 0)
            frequency = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--format") == 0) {
            if (!rig::ParseSampleFormat(argv[i + 1], &format) || format == rig::SampleFormat::kU8) {
                std::fprintf(stderr, "rig_signal: unknown format %s (s16le, s24le, s32le, float32le)\n", argv[i + 1]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "rig_signal: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (rate <= 0 || channels < 1 || channels > 32) {
        std::fprintf(stderr, "rig_signal: bad rate or channel count\n");
        return 2;
    }
    // The reader (pacat) paces us; when it goes away, a write error ends the program.
    std::signal(SIGPIPE, SIG_IGN);

    constexpr long kFramesPerBlock = 480;
    const auto samplesPerBlock = static_cast<std::size_t>(kFramesPerBlock * channels);
    std::vector<std::int32_t> wide(samplesPerBlock);
    std::vector<std::uint8_t> block(samplesPerBlock * static_cast<std::size_t>(rig::BytesPerSample(format)));
    for (std::int64_t frame = 0;;) {
        for (long i = 0; i < kFramesPerBlock; ++i, ++frame) {
            for (long c = 0; c < channels; ++c) {
                wide[static_cast<std::size_t>(i * channels + c)] =
                    rig::SignalWide(frame, static_cast<int>(c), format, static_cast<double>(rate), frequency);
            }
        }
        rig::EncodeSamples(wide.data(), wide.size(), format, block.data());
        const auto* bytes = reinterpret_cast<const char*>(block.data());
        std::size_t left = block.size();
        while (left > 0) {
            const ssize_t written = write(STDOUT_FILENO, bytes, left);
            if (written <= 0) return 0;
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
    }
}
