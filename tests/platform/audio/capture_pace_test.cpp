// The capture sizes its blocks to what it feeds: a file gets few large blocks (the whole
// chain wakes four or ten times a second, not a hundred), a renderer gets blocks short enough
// for monitoring, and behind a tee each branch gets its own. Every frame arrives once,
// and the first audio goes on at once, however large the blocks after it.
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/api.h"
#include "platform/audio/capture_filter.h"
#include "platform/com/com_object.h"
#include "platform/filters/builtin_filters.h"
#include "platform/graph/filter_base.h"
#include "tests/platform/audio/keeping_sink.h"
#include "tests/platform/audio/rig_graph_fixture.h"
#include "tests/rig/signal_check.h"
#include "tests/rig/sound_rig.h"

namespace {

using audio_test::KeepingSink;
using platform::ComPtr;
using platform::FilterBase;

constexpr REFERENCE_TIME kFiveMs = 50000;

using CapturePace = audio_test::RigGraphTest;

// A sink's pace: the largest block it may get, and whether it gets few blocks (about
// one a block) or many (one every few milliseconds).
struct Pace {
    std::size_t mostFrames;
    bool fewBlocks;
    std::size_t blockFrames = 0;
};
// A file that nobody watches: a quarter of a second; one whose levels are shown: a tenth.
constexpr Pace kFilePace{12000 + 240, true, 12000};
constexpr Pace kWatchedFilePace{4800 + 240, true, 4800};
constexpr Pace kRendererPace{240, false};

TEST_F(CapturePace, EachConsumerGetsBlocksOfItsOwnPace) {
    struct Case {
        const char* label;
        bool throughTee;
        REFERENCE_TIME firstDeadline;   // the sink on the capture, or on the tee's first output
        REFERENCE_TIME secondDeadline;  // the tee's second output
        Pace first, second;
    };
    const Case cases[] = {
        {"a file's pace", false, FilterBase::kNoDeadline, 0, kFilePace, {}},
        {"a watched file's pace", false, platform::kRelaxedPace, 0, kWatchedFilePace, {}},
        {"a renderer's pace", false, kFiveMs, 0, kRendererPace, {}},
        {"behind a tee, each branch its own", true, FilterBase::kNoDeadline, kFiveMs, kFilePace, kRendererPace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        IBaseFilter* made = nullptr;
        ASSERT_EQ(platform::CreateCaptureFilter("mic", u"Front Mic (IDT High Definition Audio CODEC)", &made), S_OK);
        ComPtr<IBaseFilter> capture = Add(made, u"capture");
        auto* first = platform::MakeCom<KeepingSink>(c.firstDeadline);
        ComPtr<IBaseFilter> firstSink = Add(first, u"first");
        std::vector<std::pair<KeepingSink*, Pace>> sinks = {{first, c.first}};
        ComPtr<IBaseFilter> tee, secondSink;
        if (c.throughTee) {
            made = nullptr;
            ASSERT_EQ(platform::CreateTeeFilter(&made), S_OK);
            tee = Add(made, u"tee");
            auto* second = platform::MakeCom<KeepingSink>(c.secondDeadline);
            secondSink = Add(second, u"second");
            sinks.emplace_back(second, c.second);
            ASSERT_EQ(Connect(capture.Get(), u"Capture", tee.Get(), u"Input"), S_OK);
            ASSERT_EQ(Connect(tee.Get(), u"Output1", firstSink.Get(), u"In"), S_OK);
            ASSERT_EQ(Connect(tee.Get(), u"Output2", secondSink.Get(), u"In"), S_OK);
        } else {
            ASSERT_EQ(Connect(capture.Get(), u"Capture", firstSink.Get(), u"In"), S_OK);
        }

        ASSERT_TRUE(SUCCEEDED(control_->Run()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_EQ(control_->Stop(), S_OK);

        for (const auto& [sink, pace] : sinks) {
            std::vector<std::size_t> blocks = sink->BlockBytes();
            for (std::size_t& block : blocks) block /= sink->Format().BlockAlign();
            ASSERT_FALSE(blocks.empty());
            std::size_t largest = 0, total = 0;
            for (std::size_t frames : blocks) {
                largest = std::max(largest, frames);
                total += frames;
            }
            EXPECT_LE(largest, pace.mostFrames);
            if (pace.fewBlocks) {
                EXPECT_LE(blocks.size(), total / pace.blockFrames + 3)
                    << total << " frames in " << blocks.size() << " blocks";
                // The server hands the microphone's audio over every few milliseconds.
                EXPECT_LT(blocks.front(), 4800u / 2) << "the first audio waited to fill a block";
            } else {
                EXPECT_GE(blocks.size(), total / 240) << total << " frames in " << blocks.size() << " blocks";
            }
            const std::vector<std::int32_t> wide = sink->Wide();
            const rig::CounterReport counter = rig::CheckCounter(wide.data(), wide.size() / 2, 2, 1);
            EXPECT_TRUE(counter.Clean()) << counter.dropped << " dropped, " << counter.repeated << " repeated";
            EXPECT_GT(counter.frames, 48000u);
            // Positions follow on, block after block.
            const std::vector<LONGLONG> positions = sink->Positions();
            LONGLONG next = positions.front();
            for (std::size_t i = 0; i < positions.size(); ++i) {
                EXPECT_EQ(positions[i], next) << "block " << i;
                next += static_cast<LONGLONG>(blocks[i]);
            }
        }
        for (IBaseFilter* filter : {capture.Get(), firstSink.Get(), tee.Get(), secondSink.Get()}) {
            if (filter != nullptr) {
                ASSERT_EQ(graph_->RemoveFilter(filter), S_OK);
            }
        }
    }
}

}  // namespace
