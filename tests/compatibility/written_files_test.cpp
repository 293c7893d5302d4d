// The compatibility table: every format the programs write, made by the platform's own
// WAV writer and file writer, opened by every reader that takes it while the file still
// grows (just after a header, and with audio written past it) and once it is finished.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/compatibility/readers.h"
#include "tests/platform/filters/file_fixtures.h"
#include "tests/platform/filters/filter_fixtures.h"
#include "tests/rig/wav_file.h"
#include "wavfile/wav_header.h"

namespace {

using filters_test::MakeBlockSource;
using filters_test::RecordingChain;
using filters_test::ScratchDir;
using platform::ComPtr;
using wavfile::Encoding;
using wavfile::WavFormat;

// A tone on each channel, a different one on each, at half scale: frames [first,
// first + count) in the file's own bytes, integers in their valid (top) bits.
std::vector<BYTE> Tones(const WavFormat& format, std::uint64_t first, std::uint64_t count) {
    const std::size_t bytes = format.containerBits / 8;
    std::vector<BYTE> out(count * format.BlockAlign());
    BYTE* at = out.data();
    for (std::uint64_t frame = first; frame < first + count; ++frame) {
        for (std::uint16_t channel = 0; channel < format.channels; ++channel) {
            const double value = 0.5 * std::sin(2 * M_PI * 220.0 * (channel + 1) * frame / format.rate);
            std::uint32_t word = 0;
            if (format.encoding == Encoding::Float) {
                const float sample = static_cast<float>(value);
                std::memcpy(&word, &sample, sizeof word);
            } else {
                const int valid = format.ValidBits();
                const double full = static_cast<double>((std::int64_t{1} << (valid - 1)) - 1);
                const auto scaled = static_cast<std::int32_t>(std::llround(value * full));
                word = static_cast<std::uint32_t>(scaled) << (format.containerBits - valid);
            }
            for (std::size_t i = 0; i < bytes; ++i) *at++ = static_cast<BYTE>(word >> (8 * i));
        }
    }
    return out;
}

struct FileCase {
    const char* name;
    WavFormat format;
    bool rf64;
};
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class WrittenFiles : public ::testing::TestWithParam<FileCase> {};

// The file as a reader meets it once its header says it holds this many data bytes and
// the disk has that many after the header; empty when that did not come in two seconds.
std::vector<std::uint8_t> WaitForFile(const std::string& path, std::uint64_t counted, std::uint64_t onDisk) {
    for (int i = 0; i < 200; ++i) {
        std::vector<std::uint8_t> bytes = wav_test::ReadFileBytes(path);
        const wav_test::WavFile wav = wav_test::ParseWav(bytes);
        const std::uint64_t said = wav.riffTag == "RF64" ? wav.ds64DataSize : wav.dataSize32;
        if (wav.error.empty() && said == counted && bytes.size() == wav.dataOffset + onDisk) return bytes;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

void Save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
}

TEST_P(WrittenFiles, EveryReaderOpensItWhileItGrowsAndWhenItIsFinished) {
    const FileCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir / "test.wav";
    auto source = MakeBlockSource(platform::AudioMediaType(c.format));
    // Past 1000 bytes the file turns into RF64, from the first header after the empty one.
    ComPtr<IBaseFilter> wavDest;
    ASSERT_EQ(platform::CreateWavDestFilterWithSizeLimit(c.rf64 ? 1000 : wavfile::WavHeader::kLargest32BitSize,
                                                         wavDest.Receive()),
              S_OK);
    RecordingChain chain(source.Get(), platform::FromUtf8(path).c_str(), wavDest);
    ASSERT_EQ(chain.graph.Run(), S_OK);

    // Half a second and a frame: a header is due at once after it, with an odd data size
    // where a frame has an odd size. The next pieces are too short to bring one.
    const std::uint64_t firstFrames = c.format.rate / 2 + 1, moreFrames = 167;
    std::vector<BYTE> samples = Tones(c.format, 0, firstFrames);
    ASSERT_EQ(source->Push(samples), S_OK);
    const std::vector<std::uint8_t> justAfterHeader = WaitForFile(path, samples.size(), samples.size());
    ASSERT_FALSE(justAfterHeader.empty()) << "the header of the first half second did not come";
    Save(dir / "growing.wav", justAfterHeader);
    const readers::Expected growing{c.format, firstFrames, samples};

    // Audio the header does not count yet, in two pieces: the file writer gathers what
    // comes in short pieces and writes it once a piece finds the gathering a tenth of a
    // second old. A stalled machine that took half a second since the header brings
    // another one, which then counts everything: try again.
    std::vector<std::uint8_t> pastHeader;
    std::uint64_t frames = firstFrames;
    std::vector<BYTE> all = samples;
    const auto push = [&] {
        const std::vector<BYTE> more = Tones(c.format, frames, moreFrames);
        frames += moreFrames;
        all.insert(all.end(), more.begin(), more.end());
        return source->Push(more);
    };
    for (int attempt = 0; attempt < 3 && pastHeader.empty(); ++attempt) {
        const std::uint64_t counted = all.size();
        ASSERT_EQ(push(), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_EQ(push(), S_OK);
        pastHeader = WaitForFile(path, counted, all.size());
        if (pastHeader.empty()) {
            samples = all;
            ASSERT_FALSE(WaitForFile(path, all.size(), all.size()).empty()) << "the file did not settle";
        }
    }
    ASSERT_FALSE(pastHeader.empty()) << "no moment with audio past the header";
    Save(dir / "past-header.wav", pastHeader);
    const readers::Expected pastTheHeader{c.format, samples.size() / c.format.BlockAlign(), samples};

    ASSERT_EQ(chain.graph.Stop(), S_OK);
    const readers::Expected finished{c.format, frames, all};

    readers::ExpectEveryReaderOpens(std::string(c.name) + " | growing", dir / "growing.wav", growing, dir.Path());
    readers::ExpectEveryReaderOpens(std::string(c.name) + " | audio past the header", dir / "past-header.wav",
                                    pastTheHeader, dir.Path());
    readers::ExpectEveryReaderOpens(std::string(c.name) + " | finished", path, finished, dir.Path());
}

constexpr Encoding kFloat = Encoding::Float;
constexpr Encoding kInteger = Encoding::Integer;

// 16, 24 and 32-bit integers and 32-bit floats, each in 1, 2, 6 and 8 channels (the
// usual layouts), the forms that need the extensible header for other reasons, and
// RF64, at the rates microphones have. A format is {rate, channels, container bits,
// valid bits (0: all), encoding, channel mask (0: the usual)}.
INSTANTIATE_TEST_SUITE_P(
    Formats, WrittenFiles,
    ::testing::Values(FileCase{"16-bit mono 8 kHz", WavFormat{8000, 1, 16}, false},
                      FileCase{"16-bit stereo 44.1 kHz", WavFormat{44100, 2, 16}, false},
                      FileCase{"16-bit 5.1 48 kHz", WavFormat{48000, 6, 16}, false},
                      FileCase{"16-bit 7.1 22.05 kHz", WavFormat{22050, 8, 16}, false},
                      FileCase{"24-bit mono 44.1 kHz, odd sizes", WavFormat{44100, 1, 24}, false},
                      FileCase{"24-bit stereo 96 kHz", WavFormat{96000, 2, 24}, false},
                      FileCase{"24-bit 5.1 48 kHz", WavFormat{48000, 6, 24}, false},
                      FileCase{"24-bit 7.1 8 kHz", WavFormat{8000, 8, 24}, false},
                      FileCase{"32-bit mono 48 kHz", WavFormat{48000, 1, 32}, false},
                      FileCase{"32-bit stereo 22.05 kHz", WavFormat{22050, 2, 32}, false},
                      FileCase{"32-bit 5.1 44.1 kHz", WavFormat{44100, 6, 32}, false},
                      FileCase{"32-bit 7.1 48 kHz", WavFormat{48000, 8, 32}, false},
                      FileCase{"float mono 22.05 kHz", WavFormat{22050, 1, 32, 0, kFloat}, false},
                      FileCase{"float stereo 48 kHz", WavFormat{48000, 2, 32, 0, kFloat}, false},
                      FileCase{"float 5.1 44.1 kHz", WavFormat{44100, 6, 32, 0, kFloat}, false},
                      FileCase{"float 7.1 48 kHz", WavFormat{48000, 8, 32, 0, kFloat}, false},
                      FileCase{"24 valid bits in 32 (from a Windows source), stereo 48 kHz",
                               WavFormat{48000, 2, 32, 24}, false},
                      FileCase{"16-bit stereo on the back speakers", WavFormat{48000, 2, 16, 0, kInteger, 0x30}, false},
                      FileCase{"RF64 16-bit stereo 48 kHz", WavFormat{48000, 2, 16}, true},
                      FileCase{"RF64 24-bit mono 44.1 kHz, odd sizes", WavFormat{44100, 1, 24}, true},
                      FileCase{"RF64 32-bit 7.1 22.05 kHz", WavFormat{22050, 8, 32}, true},
                      FileCase{"RF64 float stereo 48 kHz", WavFormat{48000, 2, 32, 0, kFloat}, true},
                      FileCase{"RF64 float 5.1 8 kHz", WavFormat{8000, 6, 32, 0, kFloat}, true}),
    [](const ::testing::TestParamInfo<FileCase>& info) {
        std::string name;
        for (const char ch : std::string(info.param.name)) {
            if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
        }
        return name;
    });

}  // namespace
