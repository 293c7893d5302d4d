/*
 * Checks that a message box shown without a terminal prints to standard error, reports OK and
 * leaves standard input alone. Each case of the table goes through ShowWithoutTerminal, which
 * swaps both descriptors, calls MessageBoxW and gathers the result, the printed text and the fate
 * of the unread byte in one Shown for the test to compare.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/console/console.h"
#include "redirect.h"

namespace {

// Shows a box with standard input a pipe that holds one unread byte and stays open, and
// standard error a file: a box that waited for a key would never return.
struct Shown {
    int result;
    std::string stderrText;
    bool byteStillPending;
};

Shown ShowWithoutTerminal(const WCHAR* text, const WCHAR* caption, UINT type) {
    Pipe input;
    EXPECT_EQ(write(input.write, "q", 1), 1);
    std::FILE* errors = std::tmpfile();
    Shown shown{};
    {
        // Both redirections end with this block, so standard error is its own again before the
        // file is read back and closed.
        Redirect in(STDIN_FILENO, input.read);
        Redirect err(STDERR_FILENO, fileno(errors));
        shown.result = MessageBoxW(nullptr, text, caption, type);
    }
    shown.stderrText = ReadAll(errors);
    std::fclose(errors);
    char byte = 0;
    // Closing the write end first keeps the read from blocking: had the box taken the byte, read
    // would return 0 at the end of the pipe and the flag would be false.
    input.CloseWrite();
    shown.byteStillPending = read(input.read, &byte, 1) == 1 && byte == 'q';
    return shown;
}

TEST(MessageBox, WithoutTerminalGoesToStandardErrorAndReturnsAtOnce) {
    const std::u16string longText(300, u'w');
    struct Case {
        const char* label;
        std::u16string text;
        const WCHAR* caption;
        UINT type;
        std::string expectedText;
        bool stopSign;
    };
    const Case cases[] = {
        {"an error box", u"Unknown Error: 0x80004005", u"Error!", MB_OK | MB_ICONERROR, "Unknown Error: 0x80004005",
         true},
        {"no icon asked for", u"Just so", u"Note", MB_OK, "Just so", false},
        {"non-ASCII text in UTF-8", u"Cannot open 'd\u00e9j\u00e0.wav'", u"Error!", MB_ICONERROR,
         "Cannot open 'd\xc3\xa9j\xc3\xa0.wav'", true},
        // Logs are read by programs: the text stays on one line.
        {"a long text is not wrapped", longText, u"Error!", MB_ICONERROR, std::string(300, 'w'), true},
    };
    for (const Case& c : cases) {
        const Shown shown = ShowWithoutTerminal(c.text.c_str(), c.caption, c.type);
        EXPECT_EQ(shown.result, IDOK) << c.label;
        EXPECT_NE(shown.stderrText.find(c.expectedText), std::string::npos) << c.label << "\n" << shown.stderrText;
        // The caption must stand with a blank on either side, as in " Note ".
        EXPECT_NE(
            shown.stderrText.find(std::string(" ") + (c.caption == std::u16string(u"Note") ? "Note" : "Error!") + " "),
            std::string::npos)
            << c.label;
        EXPECT_NE(shown.stderrText.find("[ OK ]"), std::string::npos) << c.label;
        EXPECT_EQ(shown.stderrText.find("| X |") != std::string::npos, c.stopSign) << c.label;
        EXPECT_EQ(shown.stderrText.find('\033'), std::string::npos) << c.label << ": no colour codes in a log";
        EXPECT_TRUE(shown.byteStillPending) << c.label << ": the box must not read the console's input";
    }
}

}  // namespace
