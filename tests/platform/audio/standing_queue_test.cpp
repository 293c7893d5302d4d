/*
 * Feeds a StandingQueue made-up queue lengths and times, and compares what each observation
 * answers with a worked list. One table covers observations alone, with the slack sometimes
 * raised; the other announces fed blocks first. Every case builds a fresh queue and restarts it at
 * time 0, so no case inherits another's window.
 */
#include "platform/audio/standing_queue.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::audio::StandingQueue;

// A window of 100 time units, 8 bytes of slack, 4-byte frames.
TEST(StandingQueue, DropsOnlyWhatStayedQueuedThroughAWindow) {
    struct Observation {
        std::size_t queued;
        std::uint64_t at;
    };
    struct Case {
        const char* label;
        std::vector<Observation> observations;
        std::vector<std::size_t> dropped;  // what each observation answers
        // Zero leaves the constructor's 8 bytes in force.
        std::size_t raisedSlack = 0;
    };
    // The answer comes with the observation that reaches the window's end: the smallest length
    // seen, less the slack, cut to whole frames. In the first case that is 40 - 8 = 32; with 18
    // and 19 queued, 18 - 8 = 10 is cut to 8.
    const Case cases[] = {
        {"a steady queue loses all but the slack", {{40, 10}, {44, 60}, {40, 100}}, {0, 0, 32}},
        {"one dip to empty keeps everything", {{40, 10}, {0, 60}, {40, 100}}, {0, 0, 0}},
        {"within the slack nothing goes", {{8, 10}, {8, 100}}, {0, 0}},
        {"whole frames only", {{18, 10}, {19, 100}}, {0, 8}},
        {"nothing before the window is over", {{400, 10}, {400, 99}}, {0, 0}},
        {"each window is judged on its own", {{40, 50}, {40, 100}, {0, 150}, {12, 200}}, {0, 32, 0, 0}},
        {"a raised slack keeps more", {{40, 10}, {40, 100}}, {0, 16}, 24},
        {"a lower one keeps the first", {{40, 10}, {40, 100}}, {0, 32}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StandingQueue standing(100, 8, 4);
        standing.RaiseSlack(c.raisedSlack);
        standing.Restart(0);
        std::vector<std::size_t> dropped;
        for (const Observation& o : c.observations) dropped.push_back(standing.Observe(o.queued, o.at));
        EXPECT_EQ(dropped, c.dropped);
    }
}

// The same queue fed in blocks: the largest block of the window or the one before is
// cushion, an older one is not.
TEST(StandingQueue, KeepsABlockOfCushionOnlyWhileBlocksThatLargeCome) {
    struct Step {
        std::size_t fed;  // a block fed before the observation, 0 for none
        std::size_t queued;
        std::uint64_t at;
    };
    struct Case {
        const char* label;
        std::vector<Step> steps;
        std::vector<std::size_t> dropped;  // what each observation answers
    };
    // The cushion is the larger of slack and block, not their sum: 40 - 24 = 16, while a block of
    // 4 leaves 40 - 8 = 32. In the burst case the block of 24 still counts at 200 but not at 300,
    // where 24 - 8 = 16 goes.
    const Case cases[] = {
        {"a block of this window is cushion", {{24, 40, 10}, {0, 40, 100}}, {0, 16}},
        {"a smaller block than the slack adds nothing", {{4, 40, 10}, {0, 40, 100}}, {0, 32}},
        {"a block of the window before still is",
         {{24, 40, 10}, {0, 24, 100}, {0, 24, 150}, {0, 24, 200}},
         {0, 0, 0, 0}},
        {"a burst once is no cushion for good",
         {{24, 40, 10}, {0, 24, 100}, {0, 24, 150}, {0, 24, 200}, {0, 24, 250}, {0, 24, 300}},
         {0, 0, 0, 0, 0, 16}},
        {"blocks that keep coming keep their cushion",
         {{24, 24, 10}, {0, 24, 100}, {24, 24, 150}, {0, 24, 200}, {24, 24, 250}, {0, 24, 300}},
         {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StandingQueue standing(100, 8, 4);
        standing.Restart(0);
        std::vector<std::size_t> dropped;
        for (const Step& s : c.steps) {
            // The block is reported before the observation, so it already counts in the window
            // that observation belongs to.
            if (s.fed != 0) standing.Fed(s.fed);
            dropped.push_back(standing.Observe(s.queued, s.at));
        }
        EXPECT_EQ(dropped, c.dropped);
    }
}

}  // namespace
