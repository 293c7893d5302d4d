// The system device enumerator (CLSID_SystemDeviceEnum).
#pragma once

#include "platform/com/interfaces.h"

namespace platform {

HRESULT CreateSystemDeviceEnum(IUnknown** object);

}  // namespace platform
