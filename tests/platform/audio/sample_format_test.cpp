/*
 * Checks KeptSamplesNamed against a table of names, each paired with the sample type expected for
 * it, including names that must come back as Unknown.
 */
#include "platform/audio/sample_format.h"

#include <gtest/gtest.h>

namespace {

using platform::audio::KeptSamples;

// The names a node's audio.format states, as PipeWire spells its formats, reach both
// servers' captures through this one reading.
TEST(SampleFormat, ReadsTheFormatAnAudioFormatPropertyNames) {
    struct Case {
        const char* label;
        const char* name;
        KeptSamples kept;
    };
    // The suffixes for byte order and planar layout do not change the result, and the container
    // does not decide it: S24_32BE is Int24, while S32 is Int32. The last rows show that case
    // matters and that a valid beginning is not enough.
    const Case cases[] = {
        {"16-bit, little-endian", "S16LE", KeptSamples::Int16},
        {"native byte order", "S32", KeptSamples::Int32},
        {"24 bits in 32, big-endian", "S24_32BE", KeptSamples::Int24},
        {"planar float", "F32P", KeptSamples::Float32},
        {"64-bit float is kept as 32-bit", "F64LE", KeptSamples::Float32},
        {"companded samples as 16 bits", "ULAW", KeptSamples::Int16},
        {"eight bits as 16", "U8P", KeptSamples::Int16},
        {"20 bits as 24", "S20LE", KeptSamples::Int24},
        {"PulseAudio's own spelling is no such name", "s16le", KeptSamples::Unknown},
        {"a name with more to it", "S16-ish", KeptSamples::Unknown},
        {"a byte order alone", "LE", KeptSamples::Unknown},
        {"nothing", "", KeptSamples::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::audio::KeptSamplesNamed(c.name), c.kept) << c.label;
}

}  // namespace
