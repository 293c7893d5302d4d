// The capture's rules for audio that does not come, driven look by look with times of
// the test's own: what stands in as silence, what ends the recording, and which
// notice names each hiccup.
#include "platform/audio/capture_hiccups.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::audio::CaptureHiccups;
using Kind = CaptureHiccups::Notice::Kind;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t FramesOf(std::chrono::milliseconds time) {
    return static_cast<std::uint64_t>(time.count()) * kRate / 1000;
}

// A delivery thread's view: looks at a steady pace, audio delivered as it comes, the
// silence the rules give delivered too.
class Delivery {
public:
    Delivery() { hiccups.Run(now); }

    // `time` of looks every 100 ms, each with audio (a look's worth) or none.
    void Pass(std::chrono::milliseconds time, bool audio, bool answers = true,
              std::chrono::milliseconds every = 100ms) {
        for (auto passed = 0ms; passed < time; passed += every) {
            now += every;
            const std::uint64_t silence = hiccups.Look(now, true, audio, answers, delivered);
            delivered += silence;
            silenceGiven += silence;
            if (audio) delivered += FramesOf(every);
            Collect(false);
        }
    }
    // A hole the server named.
    void Hole(std::uint64_t frames) {
        const std::uint64_t silence = hiccups.Hole(frames, delivered);
        delivered += silence;
        silenceGiven += silence;
        Collect(false);
    }
    void Collect(bool ending) {
        while (const auto notice = hiccups.TakeNotice(delivered, ending)) notices.push_back(*notice);
    }

    CaptureHiccups hiccups{kRate};
    CaptureHiccups::Clock::time_point now{};
    std::uint64_t delivered = 0;
    std::uint64_t silenceGiven = 0;
    std::vector<CaptureHiccups::Notice> notices;
};

TEST(CaptureHiccups, HolesCloseTogetherAreOneHiccupNamedOnceItIsOver) {
    Delivery delivery;
    delivery.Pass(2s, true);
    // A stall of the server's graph, told cycle by cycle.
    for (int cycle = 0; cycle < 10; ++cycle) {
        delivery.Hole(1024);
        delivery.Pass(100ms, true);
    }
    EXPECT_TRUE(delivery.notices.empty()) << "named before it was over";
    delivery.Pass(2s, true);
    delivery.Hole(480);
    delivery.Collect(true);
    ASSERT_EQ(delivery.notices.size(), 2u);
    EXPECT_EQ(delivery.notices[0].kind, Kind::kLost);
    EXPECT_EQ(delivery.notices[0].at, FramesOf(2s));
    EXPECT_EQ(delivery.notices[0].frames, 10240u);
    EXPECT_EQ(delivery.notices[1].frames, 480u);
    EXPECT_EQ(delivery.silenceGiven, 10240u + 480u) << "every hole is silence of its length";
    EXPECT_EQ(delivery.hiccups.Hiccups(), 2u);
    EXPECT_EQ(delivery.hiccups.FramesFilled(), delivery.silenceGiven);
    EXPECT_FALSE(delivery.hiccups.TooLong());
}

TEST(CaptureHiccups, ASilentSourceIsSilenceAsTimePassesWhileTheServerAnswers) {
    struct Case {
        const char* label;
        bool firstAudioCame;                // the run had audio before the silence
        std::chrono::milliseconds silence;  // how long nothing came
        std::chrono::milliseconds waited;   // how long nothing came before it stood in as silence
    };
    const Case cases[] = {
        {"after audio", true, 3s, 500ms},
        {"from the start of a run", false, 3s, 1000ms},
        {"too short to count", true, 400ms, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Delivery delivery;
        if (c.firstAudioCame) delivery.Pass(1s, true);
        const std::uint64_t before = delivery.delivered;
        delivery.Pass(c.waited == 0ms ? c.silence : c.waited - 100ms, false);
        EXPECT_EQ(delivery.silenceGiven, 0u) << "silence stood in too soon";
        if (c.waited != 0ms) {
            delivery.Pass(c.silence - c.waited + 100ms, false);
            // As time passes: all of it by now, from where the audio stopped.
            EXPECT_EQ(delivery.silenceGiven, FramesOf(c.silence));
            ASSERT_EQ(delivery.notices.size(), 1u);
            EXPECT_EQ(delivery.notices[0].kind, Kind::kSilent);
            EXPECT_EQ(delivery.notices[0].at, before);
        }
        delivery.Pass(1s, true);
        delivery.Collect(true);
        if (c.waited == 0ms) {
            EXPECT_TRUE(delivery.notices.empty());
            continue;
        }
        ASSERT_EQ(delivery.notices.size(), 2u);
        EXPECT_EQ(delivery.notices[1].kind, Kind::kBack);
        EXPECT_EQ(delivery.notices[1].at, before);
        EXPECT_EQ(delivery.notices[1].frames, FramesOf(c.silence));
        EXPECT_EQ(delivery.hiccups.Hiccups(), 1u);
    }
}

// A server that names the hole when the source comes back (a suspension, a graph's
// clock): what already stood in counts, and only the rest is added.
TEST(CaptureHiccups, AHoleAfterSilenceAddsOnlyWhatTheSilenceDidNotCover) {
    struct Case {
        const char* label;
        std::uint64_t hole;
        std::uint64_t added;
    };
    const Case cases[] = {
        {"longer than the silence given", FramesOf(2500ms), FramesOf(500ms)},
        {"shorter than the silence given", FramesOf(1500ms), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Delivery delivery;
        delivery.Pass(1s, true);
        delivery.Pass(2s, false);
        const std::uint64_t given = delivery.silenceGiven;
        ASSERT_EQ(given, FramesOf(2s));
        delivery.Hole(c.hole);
        EXPECT_EQ(delivery.silenceGiven - given, c.added);
        delivery.Pass(2s, true);
        delivery.Collect(true);
        ASSERT_EQ(delivery.notices.size(), 2u) << "one hiccup, named as it began and as it ended";
        EXPECT_EQ(delivery.notices[1].kind, Kind::kBack);
        EXPECT_EQ(delivery.notices[1].frames, delivery.silenceGiven);
    }
}

// Time the source's silence cannot be told from: a server that does not answer, and a
// process held up itself. Neither is filled; a minute without audio ends the recording
// whatever the cause.
TEST(CaptureHiccups, TimeTheServerOrTheProcessWasHeldUpIsNoSilenceButAMinuteOfNothingEnds) {
    struct Case {
        const char* label;
        bool answers;
        std::chrono::milliseconds every;  // between looks
        bool endsAfterAMinute;
    };
    const Case cases[] = {
        {"the server does not answer", false, 100ms, true},
        {"the process was held up between looks", true, 2s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Delivery delivery;
        delivery.Pass(1s, true);
        delivery.Pass(20s, false, c.answers, c.every);
        EXPECT_EQ(delivery.silenceGiven, 0u);
        EXPECT_FALSE(delivery.hiccups.TooLong());
        delivery.Pass(41s, false, c.answers, c.every);
        EXPECT_EQ(delivery.hiccups.TooLong(), c.endsAfterAMinute);
        delivery.Collect(true);
        EXPECT_TRUE(delivery.notices.empty());
    }
    // A server that answers again while the source still gives nothing: all the time
    // since the audio stopped was the source's silence.
    {
        Delivery delivery;
        delivery.Pass(1s, true);
        delivery.Pass(2s, false, false);
        EXPECT_EQ(delivery.silenceGiven, 0u);
        delivery.Pass(100ms, false, true);
        EXPECT_EQ(delivery.silenceGiven, FramesOf(2100ms));
    }
    // Silence that stands in ends the recording after a minute too.
    Delivery delivery;
    delivery.Pass(1s, true);
    delivery.Pass(59s, false);
    EXPECT_FALSE(delivery.hiccups.TooLong());
    delivery.Pass(2s, false);
    EXPECT_TRUE(delivery.hiccups.TooLong());
    EXPECT_EQ(delivery.silenceGiven, FramesOf(61s));
}

}  // namespace
