/*
 * Checks how FormatBounded fills a buffer of limited capacity: which status it returns and exactly
 * which units it touches. Each case formats into a fresh buffer full of marks and compares all 16
 * units, so a write past the stated capacity shows up as a lost mark.
 */
#include "graphkit/bounded_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr HRESULT kInsufficientBuffer = static_cast<HRESULT>(0x8007007Au);
constexpr WCHAR kUntouched = u'#';
constexpr std::size_t kBufferSize = 16;

TEST(BoundedFormat, AlwaysEndsInAZeroWithinTheCapacity) {
    struct Case {
        const char* label;
        std::size_t capacity;
        const WCHAR* format;
        unsigned argument;
        HRESULT status;
        std::u16string buffer;  // the whole buffer afterwards
    };
    const std::u16string untouched(kBufferSize, kUntouched);
    // Extends the expected units, terminator included, with marks to the full buffer size: at
    // capacity 4 "ab7c" is cut to "ab7" and a zero, followed by twelve marks. The literals in the
    // table carry an explicit length, since without it the string would end before its zero.
    auto stored = [](std::u16string text) {
        text.resize(kBufferSize, kUntouched);
        return text;
    };
    const Case cases[] = {
        {"capacity 0: invalid, untouched", 0, u"abc", 0, E_INVALIDARG, untouched},
        {"capacity above 2^31-1: invalid, untouched", 0x80000000u, u"abc", 0, E_INVALIDARG, untouched},
        {"n-1 characters arrive whole", 5, u"ab%dc", 7, S_OK, stored(std::u16string(u"ab7c\0", 5))},
        {"fewer characters arrive whole", 8, u"ab%dc", 7, S_OK, stored(std::u16string(u"ab7c\0", 5))},
        {"n characters are cut to n-1", 4, u"ab%dc", 7, kInsufficientBuffer, stored(std::u16string(u"ab7\0", 4))},
        {"far longer output is cut to n-1", 3, u"ab%dc", 7, kInsufficientBuffer, stored(std::u16string(u"ab\0", 3))},
        {"capacity 1, empty output", 1, u"", 0, S_OK, stored(std::u16string(u"\0", 1))},
        {"capacity 1, some output", 1, u"x%d", 1, kInsufficientBuffer, stored(std::u16string(u"\0", 1))},
        {"the error box's fallback", 16, u"0x%2x", 0x5u, S_OK, stored(std::u16string(u"0x 5\0", 5))},
    };
    for (const Case& c : cases) {
        std::u16string buffer(kBufferSize, kUntouched);
        EXPECT_EQ(FormatBounded(buffer.data(), c.capacity, c.format, c.argument), c.status) << c.label;
        EXPECT_EQ(buffer, c.buffer) << c.label;
    }
}

}  // namespace
