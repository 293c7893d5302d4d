// One entry of a device category: the name it is listed under and how its filter is made.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/com/failure.h"
#include "platform/com/interfaces.h"

namespace platform {

struct DeviceEntry {
    std::u16string friendlyName;
    // Makes a new filter on every call.
    std::function<Failure(IBaseFilter** out)> create;
    // A line for standard error when the filter is made, for a device whose name others of
    // its category share: which of them it is, and the others' full descriptions.
    std::string namesakesNotice;
};

// The platform's audio device names are the descriptions cut to their first 31 UTF-16
// units: the plain cut, even when it splits a surrogate pair.
inline std::u16string AudioDeviceFriendlyName(std::u16string_view description) {
    return std::u16string(description.substr(0, 31));
}

}  // namespace platform
