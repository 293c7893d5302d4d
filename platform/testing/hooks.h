// Switches for tests that make the platform fail where a real system rarely does.
// Only test code calls these; the programs and the environment cannot reach them.
#pragma once

#include <string>

#include "platform/com/interfaces.h"

namespace platform::testing {

// CoCreateInstance of this class fails with the status (S_OK puts it back).
void SetClassFailure(REFCLSID clsid, HRESULT status);
// Every object of the platform answers E_NOINTERFACE for this interface.
void RefuseInterface(REFIID iid, bool refused);
// The device enumerator leaves the built-in filter of this name out of its category.
void HideBuiltinFilter(const std::u16string& name);
// Puts every switch back.
void ResetHooks();

// Read by the platform itself.
HRESULT ClassFailure(REFCLSID clsid);
bool IsInterfaceRefused(REFIID iid);
bool IsBuiltinFilterHidden(const std::u16string& name);

}  // namespace platform::testing
