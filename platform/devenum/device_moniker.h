// The moniker of one device entry: its property bag, and a new filter on every bind.
#pragma once

#include "platform/devenum/device_entry.h"

namespace platform {

HRESULT CreateDeviceMoniker(DeviceEntry entry, IMoniker** out);

}  // namespace platform
