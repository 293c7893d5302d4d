#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "tests/rig/signal_check.h"
#include "tests/rig/sound_rig.h"

namespace {

using rig::SoundRig;

class SoundRigDefault : public rig::SoundServerTest {};

TEST_F(SoundRigDefault, MicrophonePlaysTheSignalWithoutGaps) {
    auto recording = rig().Record("mic");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::vector<std::int16_t> samples = recording->Finish();
    const std::size_t frames = samples.size() / 2;
    ASSERT_GT(frames, 48000u);
    const rig::CounterReport counter = rig::CheckCounter(samples.data(), frames, 2);
    EXPECT_TRUE(counter.Clean()) << counter.discontinuities << " gaps, " << counter.dropped << " dropped, "
                                 << counter.repeated << " repeated";
    EXPECT_NEAR(rig::LevelDb(samples.data() + counter.leadingSilence * 2, counter.frames, 2), -9.03, 0.5);
}

TEST_F(SoundRigDefault, DevicesCarryTheirDescriptions) {
    const std::string sources = rig().Shell("pactl list sources | grep 'Description:'");
    EXPECT_NE(sources.find(std::string("Description: ") + rig::kMicDescription + "\n"), std::string::npos) << sources;
    const std::string sinks = rig().Shell("pactl list sinks | grep 'Description:'");
    EXPECT_NE(sinks.find(std::string("Description: ") + rig::kSpeakersDescription + "\n"), std::string::npos) << sinks;
}

TEST_F(SoundRigDefault, UnloadAndKillServer) {
    ASSERT_TRUE(rig().Unload("spk"));
    EXPECT_EQ(rig().Shell("pactl list short sinks | cut -f2"), "micfeed\n");
    EXPECT_FALSE(rig().Unload("spk"));
    ASSERT_TRUE(rig().KillServer());
    int status = 0;
    rig().Shell("pactl info >/dev/null 2>&1", &status);
    EXPECT_NE(status, 0);
}

class SoundRigChosen : public rig::SoundServerTest {
protected:
    std::vector<std::string> RigOptions() const override {
        return {"--no-speakers", "--mic", "Mikrofon (Größe) ✓", "--sink", "Twin", "--sink", "Twin", "--source", "Extra"};
    }
};

TEST_F(SoundRigChosen, ListsTheChosenDevicesInOrder) {
    EXPECT_EQ(rig().Shell("pactl list short sinks | cut -f2"), "micfeed\nsink1\nsink2\n");
    EXPECT_EQ(rig().Shell("pactl list short sources | cut -f2"), "micfeed.monitor\nsink1.monitor\nsink2.monitor\nmic\nsrc1\n");
    EXPECT_EQ(rig().Shell("pactl list sources | sed -n 's/^\\tDescription: //p'"),
              "Monitor of Rig signal feed\nMonitor of Twin\nMonitor of Twin\nMikrofon (Größe) ✓\nExtra\n");
}

TEST(SoundRigLifetime, StopEndsEveryProcessAndTheEnvironmentStays) {
    std::string error;
    auto rig = SoundRig::Start({}, &error);
    ASSERT_TRUE(rig) << error;
    const std::string pids = rig->Shell("cut -d' ' -f2 " + rig->Dir() + "/pids | tr '\\n' ' '");
    ASSERT_FALSE(pids.empty());
    rig->Stop();
    int status = 0;
    rig->Shell("pactl info >/dev/null 2>&1", &status);
    EXPECT_NE(status, 0);
    const std::string server = "PULSE_SERVER=unix:" + rig->Dir() + "/native";
    EXPECT_NE(std::find(rig->Environment().begin(), rig->Environment().end(), server), rig->Environment().end());
    EXPECT_EQ(std::string("PULSE_SERVER=") + getenv("PULSE_SERVER"), server);
    // Gone, or at most a zombie waiting to be reaped.
    const std::string alive = rig->Shell("for p in " + pids + "; do s=$(awk '{print $3}' /proc/$p/stat 2>/dev/null); [ -n \"$s\" ] && [ \"$s\" != Z ] && echo $p; done; true");
    EXPECT_EQ(alive, "");
}

TEST(SoundRigLifetime, RefusesUnknownOptions) {
    std::string error;
    EXPECT_FALSE(SoundRig::Start({"--loudness", "11"}, &error));
    EXPECT_NE(error.find("unknown option --loudness"), std::string::npos) << error;
}

}  // namespace
