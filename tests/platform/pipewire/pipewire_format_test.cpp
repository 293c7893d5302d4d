/*
 * Checks which WAV format a capture is kept in, given what a PipeWire node offers and states.
 * Offer builds EnumFormat parameters in memory, so no server is needed. The first is read by
 * ReadNodeFormat and further ones by ReadOfferedFormats into the same NodeFormat; the stated
 * format is then added by name, and DeviceFormatOf decides from all of it.
 */
#include "platform/pipewire/pipewire_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <spa/param/format.h>
#include <spa/pod/builder.h>

namespace {

using platform::pipewire::DeviceFormatOf;
using platform::pipewire::NodeFormat;
using platform::pipewire::ReadNodeFormat;
using platform::pipewire::ReadOfferedFormats;
using wavfile::Encoding;

// An EnumFormat parameter as a node offers it: its sample formats as a choice of which
// the first is the preferred one (or one format alone), 48 kHz stereo.
class Offer {
public:
    // Needs at least one format, since both branches read formats[0]. The finished pod lies inside
    // buffer_, so it is valid only as long as this object, and a copy's pod_ would still point
    // into the original.
    explicit Offer(std::vector<std::uint32_t> formats) {
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer_, sizeof buffer_);
        spa_pod_frame object{};
        spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
        spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_audio), SPA_FORMAT_mediaSubtype,
                            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
        // Writes the key alone; the value written next, a plain id or a whole choice, becomes the
        // value of this property.
        spa_pod_builder_prop(&builder, SPA_FORMAT_AUDIO_format, 0);
        if (formats.size() == 1) {
            spa_pod_builder_id(&builder, formats[0]);
        } else {
            spa_pod_frame choice{};
            spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
            // An Enum choice holds its default first and the alternatives after it, so the
            // preferred format is written twice: {F32P, F32} becomes F32P, F32P, F32.
            spa_pod_builder_id(&builder, formats[0]);
            for (const std::uint32_t format : formats) spa_pod_builder_id(&builder, format);
            // Frames close innermost first: the choice has to be popped before more properties are
            // added to the object.
            spa_pod_builder_pop(&builder, &choice);
        }
        const std::uint32_t positions[] = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR};
        spa_pod_builder_add(&builder, SPA_FORMAT_AUDIO_rate, SPA_POD_Int(48000), SPA_FORMAT_AUDIO_channels,
                            SPA_POD_Int(2), SPA_FORMAT_AUDIO_position,
                            SPA_POD_Array(sizeof(std::uint32_t), SPA_TYPE_Id, 2, positions), 0);
        pod_ = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
    }
    const spa_pod* Pod() const { return pod_; }

private:
    std::uint8_t buffer_[1024];
    const spa_pod* pod_ = nullptr;
};

struct NodeCase {
    const char* name;
    std::vector<std::vector<std::uint32_t>> offers;  // one EnumFormat parameter each
    const char* audioFormat;                         // the node's audio.format property
    std::uint16_t bits;
    // Expected to be 0 throughout, even for S24_32LE: its samples are kept in a 24-bit container,
    // which leaves no padding to describe.
    std::uint16_t validBits;
    Encoding encoding;
};

TEST(PipeWireFormat, ACaptureKeepsTheFormatTheDeviceStatesOrOffersBesideTheGraphsFloat) {
    constexpr std::uint32_t F32P = SPA_AUDIO_FORMAT_F32P, F32 = SPA_AUDIO_FORMAT_F32_LE;
    constexpr std::uint32_t S16 = SPA_AUDIO_FORMAT_S16_LE, S32 = SPA_AUDIO_FORMAT_S32_LE;
    // The expectations follow one order of precedence: a known stated format wins, then the first
    // integer format offered, then 32-bit float. So {F32P} and {S16} with nothing stated give
    // 16-bit integer, {S32, S16} with "S16LE" stated also gives 16, and {S16, F32} with "F32LE"
    // stated stays float.
    const NodeCase cases[] = {
        {"a virtual node that states nothing is the graph's float", {{F32P, F32}}, nullptr, 32, 0, Encoding::Float},
        {"a node that states S16LE", {{F32P, F32}}, "S16LE", 16, 0, Encoding::Integer},
        {"a node that states S24LE", {{F32P, F32}}, "S24LE", 24, 0, Encoding::Integer},
        {"24 bits in 32 are kept as 24-bit samples", {{F32P, F32}}, "S24_32LE", 24, 0, Encoding::Integer},
        {"a node that states native-endian S32", {{F32P}}, "S32", 32, 0, Encoding::Integer},
        {"a node that states float keeps float", {{S16, F32}}, "F32LE", 32, 0, Encoding::Float},
        {"a name PipeWire does not know is no statement", {{F32P}}, "S16-ish", 32, 0, Encoding::Float},
        {"an ALSA device's formats, widest first", {{S32, S32, S16}}, nullptr, 32, 0, Encoding::Integer},
        {"a device's own format offered beside the graph's float", {{F32P}, {S16}}, nullptr, 16, 0, Encoding::Integer},
        {"a device's format after float in one choice", {{F32, F32, S16}}, nullptr, 16, 0, Encoding::Integer},
        {"a planar integer format", {{SPA_AUDIO_FORMAT_S16P}}, nullptr, 16, 0, Encoding::Integer},
        {"what states it wins over what is offered", {{S32, S16}}, "S16LE", 16, 0, Encoding::Integer},
    };
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        NodeFormat node;
        // The first parameter is the one the node prefers; the others add what they offer.
        for (std::size_t i = 0; i < c.offers.size(); ++i) {
            // This pod is gone at the end of each pass, so the node has to hold values copied out
            // of it, not pointers into it.
            const Offer offer(c.offers[i]);
            ASSERT_TRUE(i == 0 ? ReadNodeFormat(offer.Pod(), &node) : ReadOfferedFormats(offer.Pod(), &node));
        }
        node.stated = platform::audio::KeptSamplesNamed(c.audioFormat != nullptr ? c.audioFormat : "");
        const wavfile::WavFormat format = DeviceFormatOf(node);
        EXPECT_EQ(format.rate, 48000u);
        EXPECT_EQ(format.channels, 2);
        EXPECT_EQ(format.containerBits, c.bits);
        EXPECT_EQ(format.validBits, c.validBits);
        EXPECT_EQ(format.encoding, c.encoding);
    }
}

TEST(PipeWireFormat, ReadingAnOfferKeepsEveryFormatOnceInItsOrder) {
    // S32 is listed twice and the constructor writes it once more as the default, so the pod holds
    // five values, of which three are distinct.
    const Offer offer(
        {SPA_AUDIO_FORMAT_S32_LE, SPA_AUDIO_FORMAT_S32_LE, SPA_AUDIO_FORMAT_S24_LE, SPA_AUDIO_FORMAT_S16_LE});
    NodeFormat node;
    ASSERT_TRUE(ReadNodeFormat(offer.Pod(), &node));
    // The preferred format is kept apart from the list of offers, and it also stays in that list
    // as its first entry.
    EXPECT_EQ(node.sampleFormat, SPA_AUDIO_FORMAT_S32_LE);
    EXPECT_EQ(node.offered,
              (std::vector<std::uint32_t>{SPA_AUDIO_FORMAT_S32_LE, SPA_AUDIO_FORMAT_S24_LE, SPA_AUDIO_FORMAT_S16_LE}));
    EXPECT_EQ(node.positions, (std::vector<std::uint32_t>{SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR}));
}

}  // namespace
