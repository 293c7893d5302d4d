// Writes the rig microphone's signal to standard output, forever: 16-bit little-endian
// PCM, interleaved. Channel 0 is a sine at half scale, every other channel the frame
// index modulo 2^16, so a recording shows each dropped or repeated frame.
//
//   rig_signal [--rate 48000] [--channels 2] [--frequency 1000]
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "tests/rig/signal_check.h"

int main(int argc, char** argv) {
    long rate = 48000;
    long channels = 2;
    double frequency = 1000.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rate") == 0) rate = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--channels") == 0) channels = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--frequency") == 0) frequency = std::atof(argv[i + 1]);
        else {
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
    std::vector<std::int16_t> block(static_cast<std::size_t>(kFramesPerBlock * channels));
    for (std::int64_t frame = 0;;) {
        for (long i = 0; i < kFramesPerBlock; ++i, ++frame) {
            for (long c = 0; c < channels; ++c) {
                block[static_cast<std::size_t>(i * channels + c)] =
                    rig::SignalValue(frame, static_cast<int>(c), static_cast<double>(rate), frequency);
            }
        }
        const auto* bytes = reinterpret_cast<const char*>(block.data());
        std::size_t left = block.size() * sizeof(std::int16_t);
        while (left > 0) {
            const ssize_t written = write(STDOUT_FILENO, bytes, left);
            if (written <= 0) return 0;
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
    }
}
