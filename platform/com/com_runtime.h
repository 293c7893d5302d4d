// The COM run time: apartments and object creation.
#pragma once

#include "platform/com/interfaces.h"

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

HRESULT CoInitializeEx(void* reserved, DWORD concurrencyModel);
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, void** object);

namespace platform {

// Whether the calling thread has entered COM; the platform's objects refuse to be made
// on a thread that has not.
bool ComInitializedOnThisThread();

}  // namespace platform
