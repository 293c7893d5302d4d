/*
 * Checks the test rig itself against a live sound server: what its devices are called, whether its
 * microphone signal arrives whole, and how it starts, stops and refuses options. Tests on the two
 * fixtures get a rig before their body runs and lose it afterwards; the others call
 * SoundRig::Start themselves, since they loop over options or watch the rig end. Most checks ask
 * the server through Shell, with pactl or pw-cli output cut down to a few exact lines. The signal
 * checks record for a fixed time, then hand the samples to CheckCounter, CheckChannels and
 * LevelDb. Expectations that differ between servers branch on Server() or on the stock flag.
 */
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

// Covers the default path from source to samples: 48 kHz, two channels, 16 bits, which are the
// defaults of Record.
TEST_F(SoundRigDefault, MicrophonePlaysTheSignalWithoutGaps) {
    auto recording = rig().Record("mic");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::vector<std::int16_t> samples = recording->Finish();
    const std::size_t frames = samples.size() / 2;
    // A recording of 1.5 s at 48 kHz could hold 72000 frames; asking for more than 48000 leaves
    // half a second for the recorder to start. It must be an ASSERT, as the checks below mean
    // nothing on an empty recording.
    ASSERT_GT(frames, 48000u);
    const rig::CounterReport counter = rig::CheckCounter(samples.data(), frames, 2);
    EXPECT_TRUE(counter.Clean()) << counter.discontinuities << " gaps, " << counter.dropped << " dropped, "
                                 << counter.repeated << " repeated";
    // The silence before the signal is skipped because it would pull the average down; the offset
    // is doubled since a frame is two interleaved samples. A sine with its peak at half of full
    // scale has an RMS of 0.5 / 1.414 = 0.354, which is -9.03 dB.
    EXPECT_NEAR(rig::LevelDb(samples.data() + counter.leadingSilence * 2, counter.frames, 2), -9.03, 0.5);
}

TEST_F(SoundRigDefault, DevicesCarryTheirDescriptions) {
    const std::string sources = rig().Shell("pactl list sources | grep 'Description:'");
    // The prefix keeps a "Monitor of ..." line from matching, and the newline makes the match
    // reach the end of the line, so a description with anything after it fails.
    EXPECT_NE(sources.find(std::string("Description: ") + rig::kMicDescription + "\n"), std::string::npos) << sources;
    const std::string sinks = rig().Shell("pactl list sinks | grep 'Description:'");
    EXPECT_NE(sinks.find(std::string("Description: ") + rig::kSpeakersDescription + "\n"), std::string::npos) << sinks;
}

// What a client of the server's own interface sees: on PipeWire the devices are nodes
// with their descriptions and classes; on PulseAudio there is no PipeWire to find, not
// even a user's.
TEST_F(SoundRigDefault, NativeClientsFindTheDevicesOnlyOnPipeWire) {
    int status = 0;
    // sed prints nothing but the two matching properties, so an error message from pw-cli, merged
    // in by 2>&1, leaves an empty string.
    const std::string nodes = rig().Shell(
        "pw-cli ls Node 2>&1 | sed -n 's/^[[:space:]]*\\(node.description\\|media.class\\) = \"\\(.*\\)\"$/\\1=\\2/p'",
        &status);
    if (rig().Server() == rig::SoundServer::kPulseAudio) {
        EXPECT_EQ(nodes, "");
        // Run without a pipe, so that the status is that of pw-cli and not of a later command such
        // as sed.
        rig().Shell("pw-cli info 0 >/dev/null 2>&1", &status);
        EXPECT_NE(status, 0);
        return;
    }
    // Each entry spans two lines, so the class must directly follow its own description; finding
    // both somewhere in the list would not do.
    for (const std::string& node :
         {std::string("node.description=") + rig::kMicDescription + "\nmedia.class=Audio/Source\n",
          std::string("node.description=") + rig::kSpeakersDescription + "\nmedia.class=Audio/Sink\n"})
        EXPECT_NE(nodes.find(node), std::string::npos) << node << "in:\n" << nodes;
}

TEST_F(SoundRigDefault, UnloadAndKillServer) {
    ASSERT_TRUE(rig().Unload("spk"));
    EXPECT_EQ(rig().Shell("pactl list short sinks | cut -f2"), "micfeed\n");
    // The module went with the first call, so there is nothing left to unload and the call must
    // say so.
    EXPECT_FALSE(rig().Unload("spk"));
    ASSERT_TRUE(rig().KillServer());
    int status = 0;
    rig().Shell("pactl info >/dev/null 2>&1", &status);
    EXPECT_NE(status, 0);
    // All of the server went: on PipeWire the daemon as well as its PulseAudio layer.
    rig().Shell("pw-cli info 0 >/dev/null 2>&1", &status);
    EXPECT_NE(status, 0);
}

// The stock layout's PulseAudio runs the system's own script, which loads what a
// desktop's server has and the rig's bare script does not.
TEST_F(SoundRigDefault, RunsTheScriptOfItsLayout) {
    rig::SoundServer server;
    std::string error;
    bool stock = false;
    ASSERT_TRUE(rig::SoundServerFromEnvironment(&server, &error, &stock)) << error;
    if (server == rig::SoundServer::kPipeWire) return;
    const std::string modules = rig().Shell("pactl list short modules | cut -f2");
    // Compared with stock rather than with true: on the stock script each module must be there, on
    // the bare one each must be missing.
    for (const char* module : {"module-suspend-on-idle", "module-stream-restore", "module-always-sink"})
        EXPECT_EQ(modules.find(std::string(module) + "\n") != std::string::npos, stock) << module << " in:\n"
                                                                                        << modules;
    // Either way the rig's devices are there, under its own socket.
    EXPECT_EQ(rig().Shell("pactl list short sinks | cut -f2"), "micfeed\nspk\n");
}

// What else plays into the speakers: by default silence at 10 ms, or another latency,
// or nothing at all.
TEST(SoundRigPeers, PlayIntoTheSpeakersAsAsked) {
    const struct {
        std::vector<std::string> options;
        const char* clients;  // the speakers' other clients, one a line
    } cases[] = {
        {{}, "rig-silence\n"},
        {{"--speakers-peer", "25"}, "rig-silence\n"},
        {{"--speakers-peer", "none"}, ""},
    };
    // The awk program first finds the index of spk, then walks the sink inputs: a "Sink Input"
    // heading clears the flag, a "Sink:" line sets it when the index is that of spk, and the
    // application name is printed, without its quotes, while it is set. Inputs of micfeed are thus
    // left out.
    for (const auto& c : cases) {
        std::string error;
        auto rig = SoundRig::Start(c.options, &error);
        ASSERT_TRUE(rig) << error;
        // The names of the clients whose sink input plays into spk.
        const std::string clients = rig->Shell(
            "spk=$(pactl list short sinks | awk '$2 == \"spk\" {print $1}'); "
            "pactl list sink-inputs | awk -v spk=\"$spk\" '/^Sink Input/ {on = 0} $1 == \"Sink:\" {on = $2 == spk} "
            "on && /application.name = / {sub(/.*= \"/, \"\"); sub(/\"$/, \"\"); print}'");
        EXPECT_EQ(clients, c.clients) << (c.options.empty() ? "default" : c.options.back());
    }
}

class SoundRigChosen : public rig::SoundServerTest {
protected:
    // Two sinks share the description "Twin" to show that the names, sink1 and sink2, keep them
    // apart; the microphone's name has characters outside ASCII, which must come through
    // unchanged.
    std::vector<std::string> RigOptions() const override {
        return {"--no-speakers", "--mic", "Mikrofon (Größe) ✓", "--sink", "Twin",
                "--sink",        "Twin",  "--source",           "Extra"};
    }
};

TEST_F(SoundRigChosen, ListsTheChosenDevicesInOrder) {
    EXPECT_EQ(rig().Shell("pactl list short sinks | cut -f2"), "micfeed\nsink1\nsink2\n");
    // Each sink brings a monitor source, so the monitors come first, in the order of the sinks,
    // and the chosen sources after them.
    EXPECT_EQ(rig().Shell("pactl list short sources | cut -f2"),
              "micfeed.monitor\nsink1.monitor\nsink2.monitor\nmic\nsrc1\n");
    EXPECT_EQ(rig().Shell("pactl list sources | sed -n 's/^\\tDescription: //p'"),
              "Monitor of Rig signal feed\nMonitor of Twin\nMonitor of Twin\nMikrofon (Größe) ✓\nExtra\n");
}

// The microphone in other formats: each channel of the signal arrives whole, at the
// format's full resolution, in the place its channel map gives it. PipeWire carries
// samples as 32-bit float: there the source is float, and 24 bits arrive unchanged.
TEST(SoundRigFormats, TheMicrophonePlaysEachFormatAndChannelMap) {
    using rig::SampleFormat;
    const char* const sixMap = "front-left,front-right,rear-left,rear-right,front-center,lfe";
    const char* const sixInWaveOrder = "front-left,front-right,front-center,lfe,rear-left,rear-right";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* wantSpec;  // the source as the server lists it
        int rate;
        SampleFormat format;
        const char* recordMap;  // the map the recording asks for, "" the server's default
        // For each recorded channel, the rig channel it must carry. In the first case the
        // recording's third place is front-center, which is fifth in sixMap, so it wants 4; the
        // fifth place, rear-left, wants 2.
        std::vector<int> wantChannels;
    } cases[] = {
        {"24-bit, 6 channels, read in the file's order",
         {"--format", "s24le", "--channels", "6", "--channel-map", sixMap},
         "s24le 6ch 48000Hz",
         48000,
         SampleFormat::kS24,
         sixInWaveOrder,
         {0, 1, 4, 5, 2, 3}},
        {"24-bit, 6 channels, read in its own order",
         {"--format", "s24le", "--channels", "6", "--channel-map", sixMap},
         "s24le 6ch 48000Hz",
         48000,
         SampleFormat::kS24,
         sixMap,
         {0, 1, 2, 3, 4, 5}},
        {"float stereo at 96 kHz",
         {"--format", "float32le", "--rate", "96000"},
         "float32le 2ch 96000Hz",
         96000,
         SampleFormat::kFloat32,
         "",
         {0, 1}},
        {"32-bit, 8 channels in the rig's own map",
         {"--format", "s32le", "--channels", "8"},
         "s32le 8ch 48000Hz",
         48000,
         SampleFormat::kS32,
         "front-left,front-left-of-center,front-center,front-right,front-right-of-center,rear-center,side-left,side-"
         "right",
         {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto rig = SoundRig::Start(c.options, &error);
        ASSERT_TRUE(rig) << error;
        // The local variable does not hide the namespace here, since a name before :: is looked up
        // among namespaces and types.
        const bool pipewire = rig->Server() == rig::SoundServer::kPipeWire;
        const std::string spec =
            rig->Shell("pactl list sources | grep -A3 'Name: mic$' | sed -n 's/^\tSample Specification: //p'");
        const std::string wantSpec = c.wantSpec;
        // On PipeWire the format word alone is replaced: "s24le 6ch 48000Hz" becomes "float32le
        // 6ch 48000Hz".
        EXPECT_EQ(spec, (pipewire ? "float32le" + wantSpec.substr(wantSpec.find(' ')) : wantSpec) + "\n");
        const int channels = static_cast<int>(c.wantChannels.size());
        auto recording = rig->Record("mic", {c.rate, channels, c.format, c.recordMap});
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const std::vector<std::int32_t> wide = recording->FinishWide();
        const std::size_t frames = wide.size() / c.wantChannels.size();
        // Half a second of the one recorded, scaled by the rate: 24000 frames at 48 kHz, 48000 at
        // 96 kHz.
        ASSERT_GT(frames, static_cast<std::size_t>(c.rate / 2));
        const int resolution = rig::Resolution(c.format);
        // The signal can be no finer than the coarsest step on its way, so on PipeWire float's
        // resolution caps it, and bits that float cannot hold are not counted as lost.
        const int carried = pipewire ? std::min(resolution, rig::Resolution(SampleFormat::kFloat32)) : resolution;
        const auto reports = rig::CheckChannels(wide.data(), frames, channels, carried, resolution);
        for (int i = 0; i < channels; ++i) {
            SCOPED_TRACE("channel " + std::to_string(i));
            EXPECT_EQ(reports[i].rigChannel, c.wantChannels[i]);
            // Channel 0 is the sine and has no counter to check; -1 has already failed the
            // expectation above.
            if (reports[i].rigChannel <= 0) continue;
            EXPECT_TRUE(reports[i].counter.Clean()) << rig::Describe(reports[i].counter);
            EXPECT_EQ(reports[i].inexact, 0u);
        }
    }
}

TEST(SoundRigLifetime, StopEndsEveryProcessAndTheEnvironmentStays) {
    std::string error;
    auto rig = SoundRig::Start({}, &error);
    ASSERT_TRUE(rig) << error;
    // Read before Stop, while the rig is surely there, and joined into one line so that it can
    // stand in the shell loop below.
    const std::string pids = rig->Shell("cut -d' ' -f2 " + rig->Dir() + "/pids | tr '\\n' ' '");
    // With no process numbers the loop below would print nothing and the test would pass without
    // checking anything.
    ASSERT_FALSE(pids.empty());
    rig->Stop();
    int status = 0;
    rig->Shell("pactl info >/dev/null 2>&1", &status);
    EXPECT_NE(status, 0);
    const std::string server = "PULSE_SERVER=unix:" + rig->Dir() + "/native";
    EXPECT_NE(std::find(rig->Environment().begin(), rig->Environment().end(), server), rig->Environment().end());
    // The rig's list and this process's own environment are separate copies, so both are checked.
    EXPECT_EQ(std::string("PULSE_SERVER=") + getenv("PULSE_SERVER"), server);
    // Gone, or at most a zombie waiting to be reaped.
    const std::string alive = rig->Shell("for p in " + pids +
                                         "; do s=$(awk '{print $3}' /proc/$p/stat 2>/dev/null); [ -n \"$s\" ] && [ "
                                         "\"$s\" != Z ] && echo $p; done; true");
    EXPECT_EQ(alive, "");
}

TEST(SoundRigLifetime, RefusesUnknownOptions) {
    const struct {
        std::vector<std::string> options;
        const char* complaint;
    } cases[] = {
        {{"--loudness", "11"}, "unknown option --loudness"},
        {{"--format", "s20le"}, "unknown sample format s20le"},
        {{"--channels", "6", "--channel-map", "front-left,front-right"},
         "the channel map front-left,front-right is not 6 channels"},
        {{"--speakers-peer", "soon"}, "--speakers-peer takes milliseconds or none"},
    };
    for (const auto& c : cases) {
        std::string error;
        // Start must give null, and the complaint is looked for inside the error, which may hold
        // more text around it.
        EXPECT_FALSE(SoundRig::Start(c.options, &error));
        EXPECT_NE(error.find(c.complaint), std::string::npos) << error;
    }
}

}  // namespace
