#include "platform/devenum/system_device_enum.h"

namespace platform {

HRESULT CreateSystemDeviceEnum(IUnknown** object) {
    *object = nullptr;
    return E_NOTIMPL;
}

}  // namespace platform
