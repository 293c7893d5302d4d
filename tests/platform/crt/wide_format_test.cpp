/*
 * Checks _vsnwprintf on UTF-16 text, both its storing rules and its conversions. The variadic
 * helper Format runs one call on a marked buffer and returns the result with the whole buffer. The
 * first test compares every unit, to pin down truncation and the terminator; the second has ample
 * room and compares just the text and its length.
 */
#include "platform/crt/wide_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// No expected buffer of the first test has this mark in its stored part, so a mark there means a
// unit was not written.
constexpr WCHAR kUntouched = u'#';
constexpr std::size_t kBufferSize = 32;

struct Formatted {
    int result;
    std::u16string buffer;  // the whole buffer, kUntouched where nothing was stored
};

// Passes its variable arguments on as a va_list, the form _vsnwprintf takes. The count goes
// through unchanged and may be smaller than the buffer, but must not exceed kBufferSize, or the
// call could write past the end.
Formatted Format(std::size_t count, const WCHAR* format, ...) {
    std::u16string buffer(kBufferSize, kUntouched);
    va_list args;
    va_start(args, format);
    const int result = _vsnwprintf(buffer.data(), count, format, args);
    va_end(args);
    return {result, buffer};
}

// What a buffer looks like after `stored` units and then the untouched rest.
std::u16string Buffer(std::u16string stored) {
    // The caller includes the terminator in the text when one is expected. Buffer(u"ab7c")
    // therefore says that the fifth unit is still a mark, not a zero.
    stored.resize(kBufferSize, kUntouched);
    return stored;
}

TEST(WideFormat, StoresAtMostCountUnitsAndSaysWhetherTheOutputFit) {
    const WCHAR lone[] = {u'a', 0xD800, u'b', 0};
    struct Case {
        const char* label;
        // The call is made while the table is being built, because the argument types differ from
        // case to case and could not be kept in one field.
        Formatted got;
        int result;
        std::u16string buffer;
    };
    // The result is the number of units without the terminator, or -1 if they exceed count. For
    // the four units of "ab7c", count 10 stores them and a zero, count 4 stores them without a
    // zero, and count 3 stores "ab7" and returns -1. Callers therefore cannot rely on a terminator
    // unless the result is below count.
    const Case cases[] = {
        {"fits with room: terminated", Format(10, u"ab%dc", 7), 4, Buffer(std::u16string(u"ab7c\0", 5))},
        {"exactly count: no terminator", Format(4, u"ab%dc", 7), 4, Buffer(u"ab7c")},
        {"longer than count: cut, negative", Format(3, u"ab%dc", 7), -1, Buffer(u"ab7")},
        {"count 0 stores nothing", Format(0, u"abc"), -1, Buffer(u"")},
        {"count 0, empty output", Format(0, u""), 0, Buffer(u"")},
        {"%2x pads one digit with a blank", Format(10, u"0x%2x", 5u), 4, Buffer(std::u16string(u"0x 5\0", 5))},
        {"%2x leaves two digits alone", Format(10, u"%2x", 0x7fu), 2, Buffer(std::u16string(u"7f\0", 3))},
        {"a failure code has eight digits", Format(20, u"0x%2x", 0x80004005u), 10,
         Buffer(std::u16string(u"0x80004005\0", 11))},
        {"%ls keeps non-ASCII units", Format(10, u"[%ls]", u"\u00e9\U0001F3A4"), 5,
         Buffer(std::u16string(u"[\u00e9\U0001F3A4]\0", 6))},
        {"%s is wide too", Format(10, u"%s!", u"Mic"), 4, Buffer(std::u16string(u"Mic!\0", 5))},
        {"a lone surrogate passes unchanged", Format(10, u"%ls", lone), 3, Buffer(std::u16string(lone, 4))},
        {"a null %ls", Format(10, u"%ls", static_cast<const WCHAR*>(nullptr)), 6,
         Buffer(std::u16string(u"(null)\0", 7))},
        {"%hs is narrow UTF-8", Format(10, u"%hs", "d\xc3\xa9j\xc3\xa0"), 4,
         Buffer(std::u16string(u"d\u00e9j\u00e0\0", 5))},
        {"a null %hs", Format(10, u"%hs", static_cast<const char*>(nullptr)), 6,
         Buffer(std::u16string(u"(null)\0", 7))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.result, c.result) << c.label;
        EXPECT_EQ(c.got.buffer, c.buffer) << c.label;
    }
}

TEST(WideFormat, ConvertsIntegersAndStringsAsPrintfDoes) {
    struct Case {
        const char* label;
        Formatted got;
        std::u16string text;
    };
    // Length modifiers narrow the argument before it is printed: 65537 is 65536 + 1, so %hd prints
    // 1, and 257 is 256 + 1, so %hhu prints 1 as well. A negative width taken from an argument
    // means left alignment: -3 with 7 gives "7" and two blanks.
    const Case cases[] = {
        {"%d negative", Format(kBufferSize, u"%d", -42), u"-42"},
        {"%i", Format(kBufferSize, u"%i", 42), u"42"},
        {"%u of -1", Format(kBufferSize, u"%u", -1), u"4294967295"},
        {"%X", Format(kBufferSize, u"%X", 0xbeefu), u"BEEF"},
        {"%o", Format(kBufferSize, u"%o", 8u), u"10"},
        {"%#x", Format(kBufferSize, u"%#x", 255u), u"0xff"},
        {"%#x of zero has no prefix", Format(kBufferSize, u"%#x", 0u), u"0"},
        {"%#o", Format(kBufferSize, u"%#o", 8u), u"010"},
        {"%08x", Format(kBufferSize, u"%08x", 0xabu), u"000000ab"},
        {"%-5d|", Format(kBufferSize, u"%-5d|", 3), u"3    |"},
        {"%+d", Format(kBufferSize, u"%+d", 3), u"+3"},
        {"% d", Format(kBufferSize, u"% d", 3), u" 3"},
        {"%05d negative: zeros after the sign", Format(kBufferSize, u"%05d", -3), u"-0003"},
        {"%.3d", Format(kBufferSize, u"%.3d", 7), u"007"},
        {"%.0d of zero prints no digit", Format(kBufferSize, u"[%.0d]", 0), u"[]"},
        {"%06.3d: precision beats the zero flag", Format(kBufferSize, u"%06.3d", 7), u"   007"},
        {"%*d", Format(kBufferSize, u"%*d", 4, 7), u"   7"},
        {"%-*d from a negative width", Format(kBufferSize, u"%*d|", -3, 7), u"7  |"},
        {"%hd wraps to short", Format(kBufferSize, u"%hd", 65537), u"1"},
        {"%hhu wraps to char", Format(kBufferSize, u"%hhu", 257), u"1"},
        {"%ld", Format(kBufferSize, u"%ld", -5L), u"-5"},
        {"%lld", Format(kBufferSize, u"%lld", -9000000000LL), u"-9000000000"},
        {"%llx", Format(kBufferSize, u"%llx", 0x123456789abULL), u"123456789ab"},
        {"%zu", Format(kBufferSize, u"%zu", static_cast<std::size_t>(12345678901ULL)), u"12345678901"},
        {"%c is a wide character", Format(kBufferSize, u"%c", static_cast<int>(u'\u0141')), u"\u0141"},
        {"%hc is a narrow character", Format(kBufferSize, u"%hc", 'z'), u"z"},
        {"%3c", Format(kBufferSize, u"%3c", static_cast<int>(u'a')), u"  a"},
        {"%%", Format(kBufferSize, u"100%%"), u"100%"},
        {"%.2s cuts", Format(kBufferSize, u"%.2s", u"abc"), u"ab"},
        {"%5s pads", Format(kBufferSize, u"%5s", u"ab"), u"   ab"},
        {"%-5s pads right", Format(kBufferSize, u"%-5s|", u"ab"), u"ab   |"},
        {"unknown conversion written as is", Format(kBufferSize, u"%y%d", 1), u"%y1"},
        {"a lone % at the end", Format(kBufferSize, u"5%"), u"5%"},
    };
    for (const Case& c : cases) {
        // The result must equal the text's length, so output that went on beyond an embedded zero
        // would fail here even though the next comparison stops at that zero.
        EXPECT_EQ(c.got.result, static_cast<int>(c.text.size())) << c.label;
        // Reading up to the first zero also checks the terminator: the expected texts are all
        // shorter than kBufferSize, so without one the marks would join the text.
        EXPECT_EQ(std::u16string(c.got.buffer.c_str()), c.text) << c.label;
    }
}

}  // namespace
