#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/console/console.h"
#include "redirect.h"

namespace {

TEST(KeyHit, InputThatIsNoTerminalCountsWhatIsPendingOrItsEnd) {
    enum class Input { Nothing, PendingByte, EndOfPipe, PendingThenEnd };
    struct Case {
        const char* label;
        Input input;
        int expected;
    };
    const Case cases[] = {
        {"nothing written yet", Input::Nothing, 0},
        {"a byte waits", Input::PendingByte, 1},
        {"the writer closed", Input::EndOfPipe, 1},
        {"a byte and then the end", Input::PendingThenEnd, 1},
    };
    for (const Case& c : cases) {
        Pipe pipe;
        ASSERT_GE(pipe.read, 0);
        if (c.input == Input::PendingByte || c.input == Input::PendingThenEnd) {
            ASSERT_EQ(write(pipe.write, "k", 1), 1);
        }
        if (c.input == Input::EndOfPipe || c.input == Input::PendingThenEnd) pipe.CloseWrite();
        {
            Redirect input(STDIN_FILENO, pipe.read);
            EXPECT_EQ(_kbhit() != 0, c.expected != 0) << c.label;
            // Asking twice: the first call must not have taken the key.
            EXPECT_EQ(_kbhit() != 0, c.expected != 0) << c.label;
        }
        if (c.input == Input::PendingByte || c.input == Input::PendingThenEnd) {
            char key = 0;
            EXPECT_EQ(read(pipe.read, &key, 1), 1) << c.label;
            EXPECT_EQ(key, 'k') << c.label;
        }
    }
}

TEST(KeyHit, NullDeviceIsAtItsEnd) {
    const int empty = open("/dev/null", O_RDONLY);
    ASSERT_GE(empty, 0);
    {
        Redirect input(STDIN_FILENO, empty);
        EXPECT_NE(_kbhit(), 0);
    }
    close(empty);
}

TEST(KeyHit, AKeyArrivingLaterIsSeen) {
    Pipe pipe;
    Redirect input(STDIN_FILENO, pipe.read);
    EXPECT_EQ(_kbhit(), 0);
    ASSERT_EQ(write(pipe.write, "\n", 1), 1);
    EXPECT_NE(_kbhit(), 0);
}

}  // namespace
