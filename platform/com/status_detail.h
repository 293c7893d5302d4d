// Lets the platform say more than a status code's fixed text: the device, the file,
// what the sound server said. The latest detail given for a code is its text from then on.
#pragma once

#include <string>

#include "platform/com/types.h"

namespace platform {

void SetStatusDetail(HRESULT hr, std::u16string text);
// The same from a UTF-8 text, as Linux and the sound server give them.
void SetStatusDetailUtf8(HRESULT hr, const std::string& text);

}  // namespace platform
