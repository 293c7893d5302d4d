/*
 * Formats UTF-16 text in the manner of printf into a buffer of fixed size. One pass over the
 * format string copies plain units and parses each directive, then fetches its argument and hands
 * it to the integer or string writer. Both writers build their text without regard to the buffer
 * and pass it through one output object, which pads it, stores what fits and counts the rest. That
 * running count decides the result at the end, so everything written has to go through that
 * object. Arguments are taken strictly in format order: a starred width, a starred precision, then
 * the value.
 */
#include "platform/crt/wide_format.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/utf.h"

namespace {

// One parsed directive without its length and conversion. A precision of -1 means none was given,
// which differs from 0: "%d" prints zero as "0", "%.0d" prints nothing for it.
struct Directive {
    bool left = false;
    bool plus = false;
    bool blank = false;
    bool alternate = false;
    bool zeros = false;
    int width = 0;
    int precision = -1;
};

// Tells which type va_arg has to read, since a wrong one would also misplace the arguments after
// it. For characters and strings, Short selects narrow text, and Long makes %S wide.
enum class Length { Default, Char, Short, Long, LongLong, Size, Max, Diff };

// Counts the whole output but stores only what fits, as the counted formatter must.
class Output {
public:
    // A null buffer is allowed with a count of 0, as no unit is then ever stored.
    Output(WCHAR* buffer, std::size_t count) : buffer_(buffer), count_(count) {}

    void Put(char16_t unit) {
        if (length_ < count_) buffer_[length_] = unit;
        // Counted even when nothing was stored, so that Finish can tell a full buffer from one
        // that was too small.
        ++length_;
    }
    void Put(std::u16string_view units) {
        for (char16_t unit : units) Put(unit);
    }
    void Pad(std::size_t count, char16_t unit) {
        for (std::size_t i = 0; i < count; ++i) Put(unit);
    }
    // Right-aligned in the width with blanks, or left-aligned with the '-' flag.
    void Field(const Directive& directive, std::u16string_view text) {
        const std::size_t width = directive.width > 0 ? static_cast<std::size_t>(directive.width) : 0;
        // A width only ever adds blanks: "ab" in a width of 5 gets 3, while text longer than the
        // width is written whole.
        const std::size_t fill = width > text.size() ? width - text.size() : 0;
        if (!directive.left) Pad(fill, u' ');
        Put(text);
        if (directive.left) Pad(fill, u' ');
    }

    // With a count of 5, "abc" is terminated and gives 3; "abcde" fills the buffer and gives 5
    // with no terminator; "abcdef" gives -1, with its first five units stored and again no
    // terminator. Callers therefore can't rely on a terminator unless the result is below the
    // count.
    int Finish() {
        if (length_ > count_ || length_ > static_cast<std::size_t>(INT32_MAX)) return -1;
        if (length_ < count_) buffer_[length_] = 0;
        return static_cast<int>(length_);
    }

private:
    WCHAR* buffer_;
    std::size_t count_;
    std::size_t length_ = 0;
};

// Takes the lowest digit first and inserts each one in front: 255 in base 16 gives "f", then "ff".
// Zero yields an empty string, and the caller's precision supplies its "0".
std::u16string Digits(std::uintmax_t value, unsigned base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::u16string text;
    while (value != 0) {
        text.insert(text.begin(), static_cast<char16_t>(digits[value % base]));
        value /= base;
    }
    return text;
}

// Builds sign or base prefix and digits separately, because zeros must go between them and blanks
// outside them. The value comes as magnitude and sign, so signed and unsigned conversions share
// this path.
void PutInteger(Output& out, const Directive& directive, std::uintmax_t magnitude, bool negative, bool isSigned,
                char conversion) {
    const unsigned base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
    std::u16string digits = Digits(magnitude, base, conversion == 'X');
    // printf's rules: the precision is the least number of digits, and zero with a
    // precision of zero prints no digit at all.
    const std::size_t precision = directive.precision < 0 ? 1 : static_cast<std::size_t>(directive.precision);
    // "%.3d" of 7 gives "007". The default precision of 1 turns the empty digits of zero into "0".
    if (digits.size() < precision) digits.insert(0, precision - digits.size(), u'0');
    std::u16string prefix;
    if (negative) {
        prefix = u"-";
    } else if (isSigned && directive.plus) {
        prefix = u"+";
    } else if (isSigned && directive.blank) {
        prefix = u" ";
    }
    // Zero gets no 0x prefix, as in C.
    if (directive.alternate && base == 16 && magnitude != 0) prefix += conversion == 'X' ? u"0X" : u"0x";
    // Runs after the precision zeros, so octal gains a zero only if none leads yet: "%#o" of 8
    // gives "010", and "%#.3o" of 8 stays "010".
    if (directive.alternate && base == 8 && (digits.empty() || digits[0] != u'0')) digits.insert(0, 1, u'0');

    const std::size_t width = directive.width > 0 ? static_cast<std::size_t>(directive.width) : 0;
    const std::size_t length = prefix.size() + digits.size();
    // Zeros fill the width only without '-' and without a precision. "%+05d" of 42 has length 3,
    // so two zeros go behind the sign: "+0042". Field then finds nothing left to pad.
    if (directive.zeros && !directive.left && directive.precision < 0 && width > length) {
        digits.insert(0, width - length, u'0');
    }
    out.Field(directive, prefix + digits);
}

void PutString(Output& out, const Directive& directive, std::u16string_view text) {
    // For strings the precision is a maximum, counted in UTF-16 units, and a negative one sets no
    // limit. Cutting comes before padding, so "%5.2s" of "abc" gives three blanks and "ab".
    if (directive.precision >= 0 && text.size() > static_cast<std::size_t>(directive.precision)) {
        text = text.substr(0, static_cast<std::size_t>(directive.precision));
    }
    out.Field(directive, text);
}

// Stands in for a null string, narrow or wide, and obeys the precision too: "%.3s" prints "(nu".
constexpr std::u16string_view kNull = u"(null)";

}  // namespace

// Gives the number of units written, or -1 for a null format, a null buffer with a nonzero count,
// or output longer than the buffer.
int _vsnwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, va_list args) {
    if (format == nullptr || (buffer == nullptr && count != 0)) return -1;
    Output out(buffer, count);
    for (const WCHAR* at = format; *at != 0; ++at) {
        if (*at != u'%') {
            out.Put(*at);
            continue;
        }
        // Keeps the position of the '%', so that an unknown directive can be copied out from its
        // beginning.
        const WCHAR* const start = at++;
        Directive directive;
        // Flags may come in any order and repeat. A leading 0 is taken here as a flag, so the 05
        // in "%05d" becomes zero fill and a width of 5.
        for (;; ++at) {
            if (*at == u'-') {
                directive.left = true;
            } else if (*at == u'+') {
                directive.plus = true;
            } else if (*at == u' ') {
                directive.blank = true;
            } else if (*at == u'#') {
                directive.alternate = true;
            } else if (*at == u'0') {
                directive.zeros = true;
            } else {
                break;
            }
        }
        if (*at == u'*') {
            directive.width = va_arg(args, int);
            // A negative starred width means left alignment: -8 acts as "%-8".
            if (directive.width < 0) {
                directive.left = true;
                directive.width = -directive.width;
            }
            ++at;
        } else {
            for (; *at >= u'0' && *at <= u'9'; ++at) directive.width = directive.width * 10 + (*at - u'0');
        }
        if (*at == u'.') {
            ++at;
            // A dot with no digits after it means a precision of 0.
            directive.precision = 0;
            if (*at == u'*') {
                // A negative starred precision stays negative, which the writers treat as none
                // given.
                directive.precision = va_arg(args, int);
                ++at;
            } else {
                for (; *at >= u'0' && *at <= u'9'; ++at) directive.precision = directive.precision * 10 + (*at - u'0');
            }
        }
        Length length = Length::Default;
        // The two-letter forms are tested before the single letters; otherwise "hh" would be taken
        // as "h" and its second letter as the conversion.
        if (at[0] == u'h' && at[1] == u'h') {
            length = Length::Char;
            at += 2;
        } else if (at[0] == u'l' && at[1] == u'l') {
            length = Length::LongLong;
            at += 2;
        } else if (at[0] == u'I' && at[1] == u'6' && at[2] == u'4') {
            length = Length::LongLong;
            at += 3;
        } else if (*at == u'h' || *at == u'l' || *at == u'z' || *at == u'j' || *at == u't') {
            length = *at == u'h'   ? Length::Short
                     : *at == u'l' ? Length::Long
                     : *at == u'z' ? Length::Size
                     : *at == u'j' ? Length::Max
                                   : Length::Diff;
            ++at;
        }

        const WCHAR conversion = *at;
        switch (conversion) {
            case u'd':
            case u'i': {
                std::intmax_t value = 0;
                switch (length) {
                    case Length::Char:
                        // Variadic arguments narrower than int arrive promoted to int, so they are
                        // read as int and cut down afterwards: 300 with %hhd prints 44.
                        value = static_cast<signed char>(va_arg(args, int));
                        break;
                    case Length::Short:
                        value = static_cast<short>(va_arg(args, int));
                        break;
                    case Length::Long:
                        value = va_arg(args, long);
                        break;
                    case Length::LongLong:
                        value = va_arg(args, long long);
                        break;
                    case Length::Size:
                        value = va_arg(args, std::intptr_t);
                        break;
                    case Length::Max:
                        value = va_arg(args, std::intmax_t);
                        break;
                    case Length::Diff:
                        value = va_arg(args, std::ptrdiff_t);
                        break;
                    default:
                        value = va_arg(args, int);
                        break;
                }
                const bool negative = value < 0;
                // Negating in unsigned arithmetic also works for the smallest value, whose
                // positive counterpart intmax_t cannot hold.
                const std::uintmax_t magnitude = negative ? std::uintmax_t(0) - static_cast<std::uintmax_t>(value)
                                                          : static_cast<std::uintmax_t>(value);
                PutInteger(out, directive, magnitude, negative, true, 'd');
                break;
            }
            case u'u':
            case u'x':
            case u'X':
            case u'o': {
                std::uintmax_t value = 0;
                switch (length) {
                    case Length::Char:
                        value = static_cast<unsigned char>(va_arg(args, unsigned));
                        break;
                    case Length::Short:
                        value = static_cast<unsigned short>(va_arg(args, unsigned));
                        break;
                    case Length::Long:
                        value = va_arg(args, unsigned long);
                        break;
                    case Length::LongLong:
                        value = va_arg(args, unsigned long long);
                        break;
                    case Length::Size:
                        value = va_arg(args, std::size_t);
                        break;
                    case Length::Max:
                        value = va_arg(args, std::uintmax_t);
                        break;
                    case Length::Diff:
                        value = static_cast<std::uintmax_t>(va_arg(args, std::ptrdiff_t));
                        break;
                    default:
                        value = va_arg(args, unsigned);
                        break;
                }
                // Passed as not signed, so the '+' and blank flags have no effect here.
                PutInteger(out, directive, value, false, false, static_cast<char>(conversion));
                break;
            }
            case u'p': {
                Directive pointer = directive;
                // Two hex digits per byte, 16 for an 8-byte pointer. Setting a precision also
                // switches off the zero flag and replaces any precision in the format.
                pointer.precision = 2 * static_cast<int>(sizeof(void*));
                PutInteger(out, pointer, reinterpret_cast<std::uintptr_t>(va_arg(args, void*)), false, false, 'X');
                break;
            }
            case u'c': {
                // The wide formatter's %c is a wide character, %hc a narrow one.
                const int value = va_arg(args, int);
                // Going through unsigned char keeps a negative narrow char from being
                // sign-extended: -23 becomes 0x00E9, not 0xFFE9.
                const char16_t unit = length == Length::Short ? static_cast<char16_t>(static_cast<unsigned char>(value))
                                                              : static_cast<char16_t>(value);
                out.Field(directive, std::u16string_view(&unit, 1));
                break;
            }
            case u's':
            case u'S': {
                // In the wide formatter %s and %ls are wide strings; %hs and %S narrow ones.
                const bool narrow = length == Length::Short || (conversion == u'S' && length != Length::Long);
                if (narrow) {
                    const char* text = va_arg(args, const char*);
                    if (text == nullptr) {
                        PutString(out, directive, kNull);
                    } else {
                        // Converted before the precision applies, which therefore counts UTF-16
                        // units and not the bytes of the argument.
                        PutString(out, directive, platform::FromUtf8(text));
                    }
                } else {
                    const WCHAR* text = va_arg(args, const WCHAR*);
                    PutString(out, directive, text != nullptr ? std::u16string_view(text) : kNull);
                }
                break;
            }
            case u'%':
                out.Put(u'%');
                break;
            default:
                // Not a conversion this formatter knows: written out as it stands.
                for (const WCHAR* unit = start; unit <= at && *unit != 0; ++unit) out.Put(*unit);
                // The format ended inside the directive. Stepping back lets the loop's increment
                // land on the terminator again instead of passing it; "50%" thus prints as it
                // stands.
                if (*at == 0) --at;
                break;
        }
    }
    return out.Finish();
}
