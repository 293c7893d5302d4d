#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/console/console.h"
#include "platform/sync/sync.h"
#include "redirect.h"

namespace {

enum class Input { Nothing, PendingByte, EndOfPipe, PendingThenEnd, EmptyFile, FileWithBytes, NullDevice };

// An input of one kind; fd is the descriptor that stands in for standard input.
struct OpenedInput {
    Pipe pipe;
    std::FILE* file = nullptr;
    int nullDevice = -1;
    int fd = -1;
    ~OpenedInput() {
        if (file != nullptr) std::fclose(file);
        if (nullDevice >= 0) close(nullDevice);
    }
};

void Open(Input input, OpenedInput& opened) {
    switch (input) {
        case Input::Nothing:
        case Input::PendingByte:
        case Input::EndOfPipe:
        case Input::PendingThenEnd:
            if (input == Input::PendingByte || input == Input::PendingThenEnd) {
                ASSERT_EQ(write(opened.pipe.write, "k", 1), 1);
            }
            if (input == Input::EndOfPipe || input == Input::PendingThenEnd) opened.pipe.CloseWrite();
            opened.fd = opened.pipe.read;
            return;
        case Input::EmptyFile:
        case Input::FileWithBytes:
            opened.file = std::tmpfile();
            if (input == Input::FileWithBytes) std::fputs("k", opened.file);
            std::fflush(opened.file);
            std::rewind(opened.file);
            opened.fd = fileno(opened.file);
            return;
        case Input::NullDevice:
            opened.fd = opened.nullDevice = open("/dev/null", O_RDONLY);
            return;
    }
}

// Without a terminal a byte waiting in the input is a key, and the input's end is none:
// a program whose input is at its end (</dev/null, nohup) records until it is stopped.
// The console's input handle is signalled for either, so that a wait can sleep on it.
TEST(KeyHit, InputThatIsNoTerminalCountsAWaitingByteAndNotItsEnd) {
    struct Case {
        const char* label;
        Input input;
        bool key;
        bool signalled;
    };
    const Case cases[] = {
        {"nothing written yet", Input::Nothing, false, false},
        {"a byte waits", Input::PendingByte, true, true},
        {"the writer closed", Input::EndOfPipe, false, true},
        {"a byte and then the end", Input::PendingThenEnd, true, true},
        {"an empty file", Input::EmptyFile, false, true},
        {"a file with a byte", Input::FileWithBytes, true, true},
        {"the null device", Input::NullDevice, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OpenedInput opened;
        Open(c.input, opened);
        ASSERT_GE(opened.fd, 0);
        {
            Redirect input(STDIN_FILENO, opened.fd);
            EXPECT_EQ(_kbhit() != 0, c.key);
            // Asking twice: the first call must not have taken the key.
            EXPECT_EQ(_kbhit() != 0, c.key);
            const HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
            EXPECT_EQ(WaitForMultipleObjects(1, &console, FALSE, 0), c.signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        }
        if (c.key) {
            char key = 0;
            EXPECT_EQ(read(opened.fd, &key, 1), 1);
            EXPECT_EQ(key, 'k');
        }
    }
}

TEST(KeyHit, AKeyArrivingLaterIsSeenAndWakesAWaitOnTheConsole) {
    Pipe pipe;
    Redirect input(STDIN_FILENO, pipe.read);
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE handles[] = {event, GetStdHandle(STD_INPUT_HANDLE)};
    EXPECT_EQ(_kbhit(), 0);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 20), WAIT_TIMEOUT);
    ASSERT_EQ(write(pipe.write, "\n", 1), 1);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    EXPECT_NE(_kbhit(), 0);
    CloseHandle(event);
}

}  // namespace
