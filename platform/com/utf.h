// UTF-16 <-> UTF-8 for the places where the platform's wide strings meet Linux's
// byte strings: the console, file paths, the sound server's device descriptions.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A lone surrogate half becomes U+FFFD, so the result is always valid UTF-8.
std::string ToUtf8(std::u16string_view text);
// Invalid UTF-8 sequences become U+FFFD.
std::u16string FromUtf8(std::string_view text);

}  // namespace platform
