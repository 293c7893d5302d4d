// The words that AMGetErrorTextW shows on a thread for the status of that thread's latest
// failure. Inside the platform a failure carries its own words (failure.h); they are
// given to a thread only at the platform's edge: by a COM method that returns the
// failure (Report), and by IMediaEvent::GetEvent for the event it hands out.
#pragma once

#include <string>

#include "platform/com/types.h"

namespace platform {

void SetErrorText(HRESULT hr, std::u16string text);
// Forgets this thread's words. A platform call that may fail with words of its own does
// this first, so that an older failure's words never reach a newer one.
void ClearErrorText();

}  // namespace platform
