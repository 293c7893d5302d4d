// The classes of the platform that programs create by class identifier.
#include "platform/com/com_classes.h"
#include "platform/devenum/system_device_enum.h"
#include "platform/graph/filter_graph.h"

namespace platform {

namespace {

const ComClass kClasses[] = {
    {CLSID_FilterGraph, CreateFilterGraph},
    {CLSID_SystemDeviceEnum, CreateSystemDeviceEnum},
};

}  // namespace

std::span<const ComClass> ComClasses() { return kClasses; }

}  // namespace platform
