// The compatibility table for a real recording: micrecorder on a private sound server
// (or the stand-in sound card on bare ALSA), from a microphone whose node states its own
// sample format. On PipeWire the file is in that format, not the graph's float, and
// every reader opens it, while it is still being recorded and once it is finished.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/compatibility/readers.h"
#include "tests/programs/e2e/recording_fixture.h"
#include "tests/rig/wav_file.h"

namespace {

using namespace std::chrono_literals;

struct MicrophoneCase {
    const char* name;
    rig::SampleFormat format;
    std::uint16_t bits;
    wavfile::Encoding encoding;
};
void PrintTo(const MicrophoneCase& c, std::ostream* out) { *out << c.name; }

class RecordedFiles : public e2e::RecordingTest, public ::testing::WithParamInterface<MicrophoneCase> {
protected:
    // On bare ALSA the microphone is the stand-in sound card, which offers the format alone.
    std::vector<std::string> RigOptions() const override {
        std::vector<std::string> options = {"--no-speakers", "--format", rig::SampleFormatName(GetParam().format),
                                            "--mic-states-format"};
        rig::SoundServer server;
        std::string ignored;
        if (rig::SoundServerFromEnvironment(&server, &ignored) && server == rig::SoundServer::kAlsa) {
            options.push_back("--standin-mic");
            options.push_back(rig::AlsaMicStandin());
        }
        return options;
    }
};

// What the readers must find in a file: the microphone's format, and the frames and
// bytes its header counts.
readers::Expected ExpectedOf(const MicrophoneCase& c, const std::vector<std::uint8_t>& bytes) {
    readers::Expected expected;
    expected.format.rate = 48000;
    expected.format.channels = 2;
    expected.format.containerBits = c.bits;
    expected.format.encoding = c.encoding;
    const wav_test::WavFile wav = wav_test::ParseWav(bytes);
    const std::size_t counted = std::min<std::size_t>(wav.dataSize32, bytes.size() - wav.dataOffset);
    expected.frames = counted / expected.format.BlockAlign();
    const auto data = bytes.begin() + static_cast<std::ptrdiff_t>(wav.dataOffset);
    expected.samples.assign(data, data + static_cast<std::ptrdiff_t>(expected.frames * expected.format.BlockAlign()));
    return expected;
}

TEST_P(RecordedFiles, AreInTheMicrophonesOwnFormatAndOpenInEveryReader) {
    const MicrophoneCase& c = GetParam();
    const std::string label = std::string("micrecorder, ") + c.name + " microphone | ";
    ChildProcess& child = StartRecording(e2e::kRecorder);
    std::this_thread::sleep_for(1500ms);
    // What a user who copies the file while it is recorded gets.
    const std::string growing = top_ + "/growing.wav";
    std::filesystem::copy_file(OutputOf(e2e::kRecorder), growing);
    std::this_thread::sleep_for(500ms);
    child.PressKey();
    const auto ending = child.Wait(10s);
    ASSERT_TRUE(ending);
    ASSERT_EQ(ending->exitCode, 0) << child.Stderr();

    const std::string finished = OutputOf(e2e::kRecorder);
    const rig::WavFile wav = ReadFile(finished);
    e2e::ExpectFinished(wav, "the finished file");
    EXPECT_EQ(wav.bitsPerSample, c.bits);
    EXPECT_EQ(wav.sampleFormat, c.format) << "not the format the microphone states";
    const rig::CounterReport counter = rig::CheckCounter(wav.wide.data(), wav.Frames(), wav.channels, 1);
    EXPECT_TRUE(counter.Clean()) << rig::Describe(counter);
    EXPECT_GE(counter.frames, 48000u);

    const std::vector<std::uint8_t> grown = wav_test::ReadFileBytes(growing);
    const readers::Expected whileGrowing = ExpectedOf(c, grown);
    EXPECT_GT(whileGrowing.frames, 0u) << "the header had not counted any audio after 1.5 s";
    readers::ExpectEveryReaderOpens(label + "growing", growing, whileGrowing, top_);
    readers::ExpectEveryReaderOpens(label + "finished", finished, ExpectedOf(c, wav_test::ReadFileBytes(finished)),
                                    top_);
}

INSTANTIATE_TEST_SUITE_P(
    Microphones, RecordedFiles,
    ::testing::Values(MicrophoneCase{"16-bit", rig::SampleFormat::kS16, 16, wavfile::Encoding::Integer},
                      MicrophoneCase{"24-bit", rig::SampleFormat::kS24, 24, wavfile::Encoding::Integer},
                      MicrophoneCase{"32-bit", rig::SampleFormat::kS32, 32, wavfile::Encoding::Integer},
                      MicrophoneCase{"float", rig::SampleFormat::kFloat32, 32, wavfile::Encoding::Float}),
    [](const ::testing::TestParamInfo<MicrophoneCase>& info) {
        return info.param.format == rig::SampleFormat::kFloat32 ? std::string("float")
                                                                : "s" + std::to_string(info.param.bits);
    });

}  // namespace
