// The capture sizes its blocks to what it feeds: a file gets few large blocks (the whole
// chain wakes ten times a second, not a hundred), a renderer, also behind a tee, gets
// blocks short enough for monitoring. Either way every frame arrives once.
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

constexpr std::size_t kFrameBytes = 4;  // the rig's microphone: 16-bit stereo
constexpr REFERENCE_TIME kFiveMs = 50000;

using CapturePace = audio_test::RigGraphTest;

TEST_F(CapturePace, BlocksFollowTheMostHurriedConsumer) {
    struct Case {
        const char* label;
        bool throughTee;
        REFERENCE_TIME firstDeadline;   // the sink on the capture, or on the tee's first output
        REFERENCE_TIME secondDeadline;  // the tee's second output
        std::size_t mostFrames;         // the largest block any sink may get
        bool fewBlocks;                 // a fragment of 100 ms: about ten blocks a second
    };
    const Case cases[] = {
        {"a file's pace", false, FilterBase::kNoDeadline, 0, 4800, true},
        {"a renderer's pace", false, kFiveMs, 0, 240, false},
        {"the tee takes its most hurried branch", true, FilterBase::kNoDeadline, kFiveMs, 240, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        IBaseFilter* made = nullptr;
        ASSERT_EQ(platform::CreateCaptureFilter("mic", u"Front Mic (IDT High Definition Audio CODEC)", &made), S_OK);
        ComPtr<IBaseFilter> capture = Add(made, u"capture");
        auto* first = platform::MakeCom<KeepingSink>(c.firstDeadline);
        ComPtr<IBaseFilter> firstSink = Add(first, u"first");
        std::vector<KeepingSink*> sinks = {first};
        ComPtr<IBaseFilter> tee, secondSink;
        if (c.throughTee) {
            made = nullptr;
            ASSERT_EQ(platform::CreateTeeFilter(&made), S_OK);
            tee = Add(made, u"tee");
            auto* second = platform::MakeCom<KeepingSink>(c.secondDeadline);
            secondSink = Add(second, u"second");
            sinks.push_back(second);
            ASSERT_EQ(Connect(capture.Get(), u"Capture", tee.Get(), u"Input"), S_OK);
            ASSERT_EQ(Connect(tee.Get(), u"Output1", firstSink.Get(), u"In"), S_OK);
            ASSERT_EQ(Connect(tee.Get(), u"Output2", secondSink.Get(), u"In"), S_OK);
        } else {
            ASSERT_EQ(Connect(capture.Get(), u"Capture", firstSink.Get(), u"In"), S_OK);
        }

        ASSERT_TRUE(SUCCEEDED(control_->Run()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_EQ(control_->Stop(), S_OK);

        for (KeepingSink* sink : sinks) {
            std::vector<std::size_t> blocks = sink->BlockBytes();
            for (std::size_t& block : blocks) block /= kFrameBytes;
            ASSERT_FALSE(blocks.empty());
            std::size_t largest = 0, total = 0;
            for (std::size_t frames : blocks) {
                largest = std::max(largest, frames);
                total += frames;
            }
            EXPECT_LE(largest, c.mostFrames);
            if (c.fewBlocks) {
                EXPECT_LE(blocks.size(), total / 4800 + 3) << total << " frames in " << blocks.size() << " blocks";
            } else {
                EXPECT_GE(blocks.size(), total / 240) << total << " frames in " << blocks.size() << " blocks";
            }
            const std::vector<BYTE> bytes = sink->Bytes();
            std::vector<std::int16_t> samples(bytes.size() / 2);
            std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
            const rig::CounterReport counter = rig::CheckCounter(samples.data(), samples.size() / 2, 2);
            EXPECT_TRUE(counter.Clean()) << counter.dropped << " dropped, " << counter.repeated << " repeated";
            EXPECT_GT(counter.frames, 48000u);
        }
        for (IBaseFilter* filter : {capture.Get(), firstSink.Get(), tee.Get(), secondSink.Get()}) {
            if (filter != nullptr) {
                ASSERT_EQ(graph_->RemoveFilter(filter), S_OK);
            }
        }
    }
}

}  // namespace
