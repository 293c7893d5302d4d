// Switches for tests that make the platform fail where a real system rarely does.
// Only test code calls these; the programs and the environment cannot reach them.
#pragma once

#include "platform/com/interfaces.h"

namespace platform::testing {

// CoCreateInstance of this class fails with the status (S_OK puts it back).
void SetClassFailure(REFCLSID clsid, HRESULT status);
// Every object of the platform answers E_NOINTERFACE for this interface.
void RefuseInterface(REFIID iid, bool refused);
// Puts every switch back.
void ResetHooks();

// Read by the platform itself.
HRESULT ClassFailure(REFCLSID clsid);
bool IsInterfaceRefused(REFIID iid);

}  // namespace platform::testing
