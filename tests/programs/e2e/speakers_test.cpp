// What a person monitoring the microphone hears: the speakers read back beside a real
// micmonitor, on every server and rig layout, with another client playing into the same
// speakers and with nothing else playing. A playback that runs dry a hundred times a
// second still carries nearly every second of the signal, so the breaks are counted.
#include <ostream>
#include <thread>

#include "recording_fixture.h"

namespace e2e {
namespace {

struct SpeakersLayout {
    const char* name;
    const char* peer;  // --speakers-peer: what else plays into the speakers
};

void PrintTo(const SpeakersLayout& layout, std::ostream* out) { *out << layout.name; }

class SpeakersTest : public RecordingTest, public ::testing::WithParamInterface<SpeakersLayout> {
protected:
    std::vector<std::string> RigOptions() const override { return {"--speakers-peer", GetParam().peer}; }
};

// 6 s from the first audio on: at most 2 breaks (runs of 0.5 ms or more of silence in
// the sine) and 10 ms of silence in all.
TEST_P(SpeakersTest, CarryTheMicrophoneWithoutABreak) {
    constexpr std::size_t kLooked = 6 * 48000;
    constexpr std::size_t kBreak = 24;
    auto speakers = rig().Record("spk.monitor");
    ChildProcess& child = StartRecording(kMonitor);
    // With nothing else playing the speakers' monitor starts late, up to 2 s after the
    // program's first audio: 9 s leave 6 s after it either way.
    std::this_thread::sleep_for(9s);
    child.PressKey();
    const auto ending = child.Wait(10s);
    const std::vector<std::int16_t> played = speakers->Finish();
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->exitCode, 0) << child.Stderr();

    const rig::SilenceReport silences = rig::FindSilences(played.data(), played.size() / 2, 2, kBreak, kLooked);
    ASSERT_EQ(silences.frames, kLooked) << "the speakers carried too little: " << rig::Describe(silences);
    EXPECT_LE(silences.runs, 2u) << rig::Describe(silences);
    EXPECT_LE(silences.silentFrames, 480u) << rig::Describe(silences);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SpeakersTest,
                         ::testing::Values(SpeakersLayout{"AnotherClientPlayingAt25Ms", "25"},
                                           SpeakersLayout{"NothingElsePlaying", "none"}),
                         [](const ::testing::TestParamInfo<SpeakersLayout>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
