// "Infinite Pin Tee Filter" for Wine, which has none: "Input" and the two outputs the
// monitoring plan connects, "Output1" and "Output2", each handed every sample that
// comes in. It takes and offers only the stand-in microphone's format.
#pragma once

#include <dshow.h>

namespace standins {

extern const CLSID CLSID_StandInTee;
inline constexpr wchar_t kTeeName[] = L"Infinite Pin Tee Filter";

HRESULT CreateTeeFilter(IBaseFilter** out);

}  // namespace standins
