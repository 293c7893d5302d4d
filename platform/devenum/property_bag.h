// A device entry's property bag: "FriendlyName" as VT_BSTR, and whatever Write stored.
#pragma once

#include <string>

#include "platform/com/interfaces.h"

namespace platform {

HRESULT CreatePropertyBag(std::u16string friendlyName, IPropertyBag** out);

}  // namespace platform
