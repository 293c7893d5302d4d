/*
 * Checks how audio formats are turned into media types and read back. The first test sends each
 * format through AudioMediaType and WavFormatOf and compares the result; the second damages one
 * field of a valid type at a time and expects IsPcm to refuse it.
 */
#include <gtest/gtest.h>

#include "platform/graph/media_sample.h"

namespace {

using platform::AudioMediaType;
using platform::WavFormatOf;

// Builds a format at a fixed rate of 48000, so the cases differ just in channels, sample size,
// encoding and mask.
wavfile::WavFormat Format(std::uint16_t channels, std::uint16_t bits, wavfile::Encoding encoding,
                          std::uint32_t mask = 0) {
    wavfile::WavFormat format;
    format.rate = 48000;
    format.channels = channels;
    format.containerBits = bits;
    format.encoding = encoding;
    format.channelMask = mask;
    return format;
}

struct TypeCase {
    const char* name;
    wavfile::WavFormat format;
    WORD tag;
};

TEST(MediaType, AnAudioTypeSaysItsFormatAndReadsBackAsIt) {
    using wavfile::Encoding;
    const TypeCase cases[] = {
        {"16-bit stereo is plain", Format(2, 16, Encoding::Integer), WAVE_FORMAT_PCM},
        {"8-bit mono is plain", Format(1, 8, Encoding::Integer), WAVE_FORMAT_PCM},
        {"24-bit stereo is extensible", Format(2, 24, Encoding::Integer), WAVE_FORMAT_EXTENSIBLE},
        {"float is extensible", Format(2, 32, Encoding::Float), WAVE_FORMAT_EXTENSIBLE},
        {"six channels in a layout of their own", Format(6, 16, Encoding::Integer, 0x60F), WAVE_FORMAT_EXTENSIBLE},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AM_MEDIA_TYPE type = AudioMediaType(c.format);
        EXPECT_EQ(type.format.Format.wFormatTag, c.tag);
        EXPECT_EQ(type.subtype, c.format.encoding == Encoding::Float ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM);
        wavfile::WavFormat read;
        ASSERT_TRUE(WavFormatOf(type, &read));
        EXPECT_EQ(read.channels, c.format.channels);
        EXPECT_EQ(read.containerBits, c.format.containerBits);
        EXPECT_EQ(read.encoding, c.format.encoding);
        // The masks are compared through ChannelMaskOf because a plain PCM header has no field to
        // carry one.
        EXPECT_EQ(wavfile::ChannelMaskOf(read), wavfile::ChannelMaskOf(c.format));
    }
}

TEST(MediaType, FormatsWhoseFieldsDisagreeAreNotAudio) {
    // Each spoil function changes a single field, so a refusal can be traced to that field.
    struct Case {
        const char* name;
        void (*spoil)(AM_MEDIA_TYPE&);
    };
    const Case cases[] = {
        {"block size wrong", [](AM_MEDIA_TYPE& t) { t.format.Format.nBlockAlign = 2; }},
        {"byte rate wrong", [](AM_MEDIA_TYPE& t) { t.format.Format.nAvgBytesPerSec = 1000; }},
        {"12-bit samples", [](AM_MEDIA_TYPE& t) { t.format.Format.wBitsPerSample = 12; }},
        {"extensible without its extension", [](AM_MEDIA_TYPE& t) { t.format.Format.cbSize = 0; }},
        {"a sub-format of another kind", [](AM_MEDIA_TYPE& t) { t.format.SubFormat = MEDIASUBTYPE_WAVE; }},
        {"subtype and sub-format disagree", [](AM_MEDIA_TYPE& t) { t.subtype = MEDIASUBTYPE_IEEE_FLOAT; }},
        {"a byte stream", [](AM_MEDIA_TYPE& t) { t.majortype = MEDIATYPE_Stream; }},
    };
    for (const Case& c : cases) {
        // A 24-bit type is used because it is extensible and so has the extension and sub-format
        // that some cases damage. Its correct block size is 2 * 3 = 6 bytes and its byte rate
        // 48000 * 6 = 288000.
        AM_MEDIA_TYPE type = AudioMediaType(Format(2, 24, wavfile::Encoding::Integer));
        // Shows that the type was accepted before the damage, so the refusal below comes from the
        // change.
        ASSERT_TRUE(platform::IsPcm(type));
        c.spoil(type);
        EXPECT_FALSE(platform::IsPcm(type)) << c.name;
    }
}

}  // namespace
