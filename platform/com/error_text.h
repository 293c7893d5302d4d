// The words that go with one failure: which device, which file, what the sound server
// said. They travel with that failure and nowhere else. Code that fails sets them on its
// own thread right before it hands the failing status on; an error event takes them
// from the thread that posts it and gives them to the thread that takes the event; and
// AMGetErrorTextW on a thread shows them for the status of that thread's latest failure.
#pragma once

#include <string>

#include "platform/com/types.h"

namespace platform {

void SetErrorText(HRESULT hr, std::u16string text);
// The same from a UTF-8 text, as Linux and the sound server give them.
void SetErrorTextUtf8(HRESULT hr, const std::string& text);
// Forgets this thread's words. A platform call that may fail with words of its own does
// this first, so that an older failure's words never reach a newer one.
void ClearErrorText();
// Moves this thread's words out when they belong to hr; empty otherwise.
std::u16string TakeErrorText(HRESULT hr);

}  // namespace platform
