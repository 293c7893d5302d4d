// The moniker enumerator of one device category, over the entries it was made with.
#pragma once

#include <memory>
#include <vector>

#include "platform/devenum/device_entry.h"

namespace platform {

HRESULT CreateMonikerEnum(std::shared_ptr<const std::vector<DeviceEntry>> entries, IEnumMoniker** out);

}  // namespace platform
