// Prints what a recording holds, one "key: value" per line, for tests and the demo:
//   format, channels, rate, bits, frames, seconds, declared_frames, left_level_db,
//   counter_first, leading_silence, discontinuities, dropped, repeated
// The counter lines are about channel 1, as the rig's microphone sends it.
// Exit status: 0 for a readable 16-bit file, 1 otherwise.
#include <cinttypes>
#include <cstdio>

#include "tests/rig/signal_check.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wav_check FILE.wav\n");
        return 2;
    }
    rig::WavFile wav;
    std::string error;
    if (!rig::ReadWav(argv[1], &wav, &error)) {
        std::fprintf(stderr, "wav_check: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::printf("format: %s%s\n", wav.rf64 ? "RF64 " : "WAV ", wav.formatTag == 1 ? "PCM" : wav.formatTag == 0xFFFE ? "EXTENSIBLE" : "other");
    std::printf("channels: %u\nrate: %u\nbits: %u\n", wav.channels, wav.rate, wav.bitsPerSample);
    const unsigned frameBytes = wav.channels * (wav.bitsPerSample / 8u);
    std::printf("declared_frames: %" PRIu64 "\n", frameBytes == 0 ? 0 : wav.declaredDataBytes / frameBytes);
    if (wav.bitsPerSample != 16 || wav.channels == 0) {
        std::fprintf(stderr, "wav_check: only 16-bit PCM is measured\n");
        return 1;
    }
    std::printf("frames: %zu\nseconds: %.3f\n", wav.Frames(), wav.rate ? static_cast<double>(wav.Frames()) / wav.rate : 0.0);
    std::printf("left_level_db: %.1f\n", rig::LevelDb(wav.samples.data(), wav.Frames(), wav.channels));
    if (wav.channels >= 2) {
        const rig::CounterReport counter = rig::CheckCounter(wav.samples.data(), wav.Frames(), wav.channels);
        std::printf("counter_first: %u\nleading_silence: %zu\ndiscontinuities: %zu\ndropped: %zu\nrepeated: %zu\n",
                    counter.first, counter.leadingSilence, counter.discontinuities, counter.dropped, counter.repeated);
    }
    return 0;
}
