#include <string>

#include "platform/com/utf.h"
#include "platform/console/console.h"
#include "platform/console/console_use.h"

// Through the same FILE* as the narrow lines, so both share one buffer and keep their order.
int fputws(const WCHAR* text, std::FILE* stream) {
    if (text == nullptr || stream == nullptr) return EOF;
    platform::console::UseConsole();
    const std::string utf8 = platform::ToUtf8(text);
    return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size() ? 0 : EOF;
}
