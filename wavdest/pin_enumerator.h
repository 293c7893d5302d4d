// IEnumPins over a filter's pins. It holds a reference to the filter, which keeps the
// pins alive.
#pragma once

#include <dshow.h>

#include <vector>

namespace wavdest {

HRESULT CreatePinEnumerator(IBaseFilter* filter, std::vector<IPin*> pins, IEnumPins** out);

}  // namespace wavdest
