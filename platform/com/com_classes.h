// The classes that CoCreateInstance can make. The COM run time knows none of them
// itself: the layer that implements them defines ComClasses (platform/classes.cpp for
// the programs), so the run time depends on nothing above it. A test program may link
// a table of its own in place of that one.
#pragma once

#include <span>

#include "platform/com/interfaces.h"

namespace platform {

struct ComClass {
    const CLSID& clsid;
    HRESULT (*create)(IUnknown** object);
};

std::span<const ComClass> ComClasses();

}  // namespace platform
