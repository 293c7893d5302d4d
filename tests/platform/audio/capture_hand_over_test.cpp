// The capture's hand-over between its threads and the delivery thread's steps, driven
// directly: each state a look can find, and what is told to the delivery thread.
#include "platform/audio/capture_hand_over.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using platform::audio::CaptureHandOver;
using platform::audio::DeliveryStep;
using platform::audio::DeliveryView;
using platform::audio::NextDeliveryStep;
using platform::audio::WakesDeliverer;
using namespace std::chrono_literals;

// One frame is 4 bytes, so kBlock - 4 in the tables below is a block that lacks exactly one frame.
constexpr std::size_t kBlock = 19200;  // a tenth of a second of 48 kHz 16-bit stereo

// The rows fill this by position, so the four flags must keep the order stop, fail, seal, ended;
// swapping two of them would still compile and test the wrong case.
struct StepCase {
    const char* name;
    bool stopping, failed, sealed, ended;
    std::size_t hole, ready;
    bool holeAhead;
    DeliveryStep step;
};

TEST(CaptureDeliverySteps, EachLookTakesTheStepItsRulesGive) {
    using S = DeliveryStep;
    // Together the rows fix an order of precedence. The end of the recording outranks holes and
    // audio, which outrank a stop, then the seal, then a failure. With sealed and failed both set,
    // 4 ready bytes would still go on first, and only at 0 is the seal told.
    const StepCase cases[] = {
        // name                                          stop   fail   seal   ended  hole ready   ahead
        {"a hole first is filled before audio after it", false, false, false, false, 480, kBlock, false, S::kFillHole},
        {"a whole block goes on", false, false, false, false, 0, kBlock, false, S::kDeliver},
        {"a short block waits for more", false, false, false, false, 0, kBlock - 4, false, S::kLook},
        {"nothing there: the hiccups' rules look", false, false, false, false, 0, 0, false, S::kLook},
        {"audio before a hole goes on however short", false, false, false, false, 0, 4, true, S::kDeliver},
        {"what is left goes on at a stop", true, false, false, false, 0, 4, false, S::kDeliver},
        {"a hole left at a stop is filled", true, false, false, false, 96, 0, false, S::kFillHole},
        {"a stop with everything gone finishes", true, false, false, false, 0, 0, false, S::kFinish},
        {"a sealed ring lets what it holds go on", false, false, true, false, 0, 4, false, S::kDeliver},
        {"then the seal ends the recording", false, false, true, false, 0, 0, false, S::kEndSealed},
        {"a failed stream lets what it holds go on", false, true, false, false, 0, 4, false, S::kDeliver},
        {"then the failure ends the recording", false, true, false, false, 0, 0, false, S::kEndFailed},
        {"the seal is told before the failure", false, true, true, false, 0, 0, false, S::kEndSealed},
        {"a stop is no failure and no loss", true, true, true, false, 0, 0, false, S::kFinish},
        {"after the end nothing more goes on", false, false, false, true, 480, kBlock, true, S::kWaitForStop},
        {"after the end of a sealed ring it is told no more", false, true, true, true, 0, 0, false, S::kWaitForStop},
        {"after the end a stop finishes at once", true, false, false, true, 0, kBlock, false, S::kFinish},
    };
    for (const StepCase& c : cases) {
        // A fresh view for each row, so nothing set for one case reaches the next.
        DeliveryView view;
        view.seen.stopping = c.stopping;
        view.seen.failed = c.failed;
        view.sealed = c.sealed;
        view.ended = c.ended;
        view.hole = c.hole;
        view.ready = c.ready;
        view.holeAhead = c.holeAhead;
        // The same least size for every row: 19196 ready bytes fall short of it and wait, unless a
        // hole ahead, a stop, a seal or a failure means that no more will join them.
        view.least = kBlock;
        EXPECT_EQ(NextDeliveryStep(view), c.step) << c.name;
    }
}

TEST(CaptureDeliverySteps, TheServersThreadWakesTheDelivererOnlyWhenThereIsSomethingToDo) {
    struct Case {
        const char* name;
        bool stored, hole, first;
        std::size_t readable;
        bool wakes;
    };
    // Readable bytes decide only for stored audio that is neither a hole nor the first: 19200
    // wakes, 19196 does not. The other rows wake with 4 bytes or none.
    const Case cases[] = {
        {"a fragment in the ring", true, false, false, kBlock, true},
        {"less than a block", true, false, false, kBlock - 4, false},
        {"the first audio, however short", true, false, true, 4, true},
        {"a hole", true, true, false, 0, true},
        {"a chunk that did not fit", false, false, false, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WakesDeliverer(c.stored, c.hole, c.first, c.readable, kBlock), c.wakes) << c.name;
}

TEST(CaptureHandOver, KeepsTheFirstFailureAndTheFirstLongLossUntilReset) {
    CaptureHandOver handOver;
    // True only for the first arrival since construction or a reset, yet both calls are counted,
    // hence the 2 arrivals below.
    EXPECT_TRUE(handOver.Arrived());
    EXPECT_FALSE(handOver.Arrived());
    handOver.Fail("the source went away");
    handOver.Fail("the server went away");
    handOver.LoseTooLong(4800000);
    // Twice the first loss, so a hand-over that kept the largest or the latest would fail here.
    handOver.LoseTooLong(9600000);
    CaptureHandOver::Seen seen = handOver.Look();
    EXPECT_TRUE(seen.failed);
    EXPECT_EQ(seen.arrivals, 2u);
    EXPECT_EQ(handOver.Failure(), "the source went away");
    EXPECT_EQ(handOver.LongLoss(), 4800000u);

    // Sets the run count and the stop before the reset; without them the checks after it would
    // pass on state that was never touched.
    handOver.Run();
    handOver.Stop();
    handOver.Reset();
    seen = handOver.Look();
    EXPECT_FALSE(seen.failed);
    EXPECT_FALSE(seen.stopping);
    EXPECT_FALSE(seen.running);
    EXPECT_EQ(seen.arrivals, 0u);
    EXPECT_EQ(seen.runs, 1u) << "runs are counted across streams, so each start is seen once";
    EXPECT_EQ(handOver.LongLoss(), 0u);
    EXPECT_TRUE(handOver.Failure().empty());
    // Must come after the check for 0 arrivals, since this call counts one itself. It shows that
    // the reset makes the next arrival the first again.
    EXPECT_TRUE(handOver.Arrived());
}

TEST(CaptureHandOver, RunPauseAndStopAreSeenAtTheNextLook) {
    CaptureHandOver handOver;
    handOver.Run();
    CaptureHandOver::Seen seen = handOver.Look();
    EXPECT_TRUE(seen.running);
    EXPECT_EQ(seen.runs, 1u);
    // A pause ends running without asking for a stop, while the stop further down changes both.
    handOver.Pause();
    seen = handOver.Look();
    EXPECT_FALSE(seen.running);
    EXPECT_FALSE(seen.stopping);
    handOver.Run();
    handOver.Stop();
    seen = handOver.Look();
    EXPECT_EQ(seen.runs, 2u);
    EXPECT_FALSE(seen.running);
    EXPECT_TRUE(seen.stopping);
}

// Whatever is told after a look and before the sleep that follows it ends that sleep at
// once: the sleeps here are ten seconds long, and a lost wake-up sleeps them all.
TEST(CaptureHandOver, WhatIsToldBetweenALookAndTheSleepAfterItIsNeverSleptThrough) {
    struct Case {
        const char* name;
        std::function<void(CaptureHandOver&)> tell;
    };
    const Case cases[] = {
        {"a wake-up", [](CaptureHandOver& h) { h.Wake(); }},
        {"a failure", [](CaptureHandOver& h) { h.Fail("gone"); }},
        {"a run", [](CaptureHandOver& h) { h.Run(); }},
        {"a stop", [](CaptureHandOver& h) { h.Stop(); }},
    };
    for (const Case& c : cases) {
        // A new hand-over for each case, so that a stop or failure told earlier cannot be what
        // ends this sleep.
        CaptureHandOver handOver;
        // The sleep is given this look, taken before the telling. A look taken afterwards would
        // already hold the news, and the gap would go untested.
        const CaptureHandOver::Seen seen = handOver.Look();
        c.tell(handOver);
        const auto start = std::chrono::steady_clock::now();
        handOver.Sleep(seen, 10s);
        // Half the sleep's length leaves a slow machine room and still tells an ended sleep from
        // one slept in full.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
    }
}

TEST(CaptureHandOver, AStopFromAnotherThreadEndsADelivererThatSleepsForever) {
    CaptureHandOver handOver;
    std::thread deliverer([&handOver] {
        // A zero duration sets no time limit here, so only something told can end the sleep.
        // Looking again after each one means a wake-up without a stop just goes round once more.
        for (CaptureHandOver::Seen seen = handOver.Look(); !seen.stopping; seen = handOver.Look())
            handOver.Sleep(seen, std::chrono::steady_clock::duration::zero());
    });
    // May land before the thread's first look, between a look and its sleep, or during the sleep;
    // the loop has to end in each case. A lost stop shows as a join that never returns, not as a
    // failed check.
    handOver.Stop();
    deliverer.join();
}

}  // namespace
