/*
 * Checks waits on several handles at once: which index is answered, when a wait times out, how it
 * wakes and what it refuses. The events are manual-reset, so a wait leaves them set and the same
 * wait can be repeated. One test puts its own object behind a handle to show that a running wait
 * notices when the object becomes ready to be waited on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sync/kernel_object.h"
#include "platform/sync/sync.h"

namespace {

using namespace std::chrono_literals;

// Two events and what a wait on both answers; each is set or not.
TEST(WaitForMultipleObjects, AnswersTheLowestSignalledEventOrTheTimeoutAndTakesNothing) {
    // The first event gets its state when it is created and the second through SetEvent, so both
    // ways of setting one are covered. The result is WAIT_OBJECT_0 plus the index of the event.
    struct Case {
        const char* label;
        bool firstSet;
        bool secondSet;
        DWORD result;
    };
    const Case cases[] = {
        {"neither", false, false, WAIT_TIMEOUT},
        {"the second", false, true, WAIT_OBJECT_0 + 1},
        {"both: the lowest index", true, true, WAIT_OBJECT_0},
    };
    for (const Case& c : cases) {
        const HANDLE events[] = {CreateEventW(nullptr, TRUE, c.firstSet, nullptr),
                                 CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        ASSERT_NE(events[0], nullptr);
        ASSERT_NE(events[1], nullptr);
        if (c.secondSet) {
            ASSERT_TRUE(SetEvent(events[1]));
        }
        EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 10), c.result) << c.label;
        // A manual-reset event stays set through any number of waits.
        EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), c.result) << c.label << ", again";
        for (HANDLE event : events) ASSERT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_TIMEOUT) << c.label << ", reset";
        for (HANDLE event : events) EXPECT_TRUE(CloseHandle(event));
    }
}

TEST(WaitForMultipleObjects, WakesWhenAnotherThreadSetsAnEvent) {
    const HANDLE events[] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread setter([&] {
        // Gives the wait time to begin. The result doesn't depend on it, because an event set
        // early stays set.
        std::this_thread::sleep_for(50ms);
        SetEvent(events[1]);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
    for (HANDLE event : events) CloseHandle(event);
}

// An object that cannot be waited on for a while (the console's input of a job in the
// background) is looked at again: once it can be, its state counts, in a wait that began
// before.
TEST(WaitForMultipleObjects, LooksAgainAtAnObjectThatCouldNotBeWaitedOn) {
    // Passes on the event's descriptor while own is true and otherwise answers -1, meaning that it
    // can't be waited on now. It doesn't own the event: Close does nothing and the test closes the
    // event itself.
    class Borrowed final : public HANDLE__ {
    public:
        explicit Borrowed(HANDLE event) : event_(event) {}
        int WaitDescriptor() const override { return own ? event_->WaitDescriptor() : -1; }
        void Close() override {}
        // Atomic because the owner thread sets it while the main thread is inside the wait.
        std::atomic<bool> own{false};

    private:
        HANDLE event_;
    };
    // Set from the start, so own alone decides whether the wait sees a signal.
    const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    Borrowed borrowed(event);
    HANDLE handles[] = {&borrowed};
    EXPECT_EQ(WaitForMultipleObjects(1, handles, FALSE, 250), WAIT_TIMEOUT) << "signalled while not its own";
    std::thread owner([&] {
        std::this_thread::sleep_for(150ms);
        // Changing the flag signals nothing that could wake the waiter, so the endless wait below
        // returns only if it asks for the descriptor again by itself.
        borrowed.own = true;
    });
    EXPECT_EQ(WaitForMultipleObjects(1, handles, FALSE, INFINITE), WAIT_OBJECT_0);
    owner.join();
    CloseHandle(event);
}

TEST(WaitForMultipleObjects, RefusesWhatItCannotWaitFor) {
    const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    const HANDLE withNull[] = {event, nullptr};
    const HANDLE withInvalid[] = {event, INVALID_HANDLE_VALUE};
    // The event at index 0 is set, yet the call fails: one bad handle spoils the whole wait, even
    // behind a signalled one.
    EXPECT_EQ(WaitForMultipleObjects(2, withNull, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(2, withInvalid, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(1, &event, TRUE, 0), WAIT_FAILED) << "waiting for all is not implemented";
    EXPECT_EQ(WaitForMultipleObjects(0, &event, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, nullptr), nullptr) << "auto-reset events are not implemented";
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"named"), nullptr) << "named events are not implemented";
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_FALSE(CloseHandle(nullptr));
    CloseHandle(event);
}

}  // namespace
