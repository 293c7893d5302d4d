/*
 * Checks fputws for UTF-16 text on a stdio stream: the bytes it produces, its order among narrow
 * writes and its answer to null. Each test writes to a temporary file and compares the whole
 * content that ReadAll returns, so missing and surplus bytes both fail.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/console/console.h"
#include "redirect.h"

namespace {

TEST(WideOutput, ConvertsUtf16ToUtf8) {
    const WCHAR loneHigh[] = {u'a', 0xD83C, u'b', 0};
    const WCHAR loneLow[] = {0xDFA4, 0};
    const WCHAR highAtEnd[] = {u'x', 0xD83C, 0};
    const WCHAR reversedPair[] = {0xDFA4, 0xD83C, 0};
    struct Case {
        const char* label;
        const WCHAR* text;
        std::string utf8;
    };
    const Case cases[] = {
        {"ASCII", u"Front Mic", "Front Mic"},
        {"two-byte and three-byte forms", u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
        {"a surrogate pair is one code point", u"\U0001F3A4", "\xf0\x9f\x8e\xa4"},
        {"a lone high half", loneHigh,
         "a\xef\xbf\xbd"
         "b"},
        {"a lone low half", loneLow, "\xef\xbf\xbd"},
        {"a high half at the end", highAtEnd, "x\xef\xbf\xbd"},
        {"halves in the wrong order", reversedPair, "\xef\xbf\xbd\xef\xbf\xbd"},
        {"empty", u"", ""},
    };
    for (const Case& c : cases) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        EXPECT_GE(fputws(c.text, file), 0) << c.label;
        EXPECT_EQ(ReadAll(file), c.utf8) << c.label;
        std::fclose(file);
    }
}

TEST(WideOutput, KeepsProgramOrderWithNarrowOutput) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // Fully buffered, as standard output is when it goes to a file: a wide line that took
    // a way around the stream's buffer would land before the narrow ones.
    std::setvbuf(file, nullptr, _IOFBF, 4096);
    std::fputs("narrow 1\n", file);
    fputws(u"wide \u00e9 2\n", file);
    std::fputs("narrow 3\n", file);
    fputws(u"wide 4\n", file);
    EXPECT_EQ(ReadAll(file), "narrow 1\nwide \xc3\xa9 2\nnarrow 3\nwide 4\n");
    std::fclose(file);
}

TEST(WideOutput, NullTextWritesNothingAndFails) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // Null is an error, unlike the empty text in the table above, which succeeds and also writes
    // nothing.
    EXPECT_EQ(fputws(static_cast<const WCHAR*>(nullptr), file), EOF);
    EXPECT_EQ(ReadAll(file), "");
    std::fclose(file);
}

}  // namespace
