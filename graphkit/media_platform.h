// The one place where the toolkit learns which system it is built for: the platform's
// own SDK on Windows, our implementation of the same API elsewhere.
#pragma once

#ifdef _WIN32
#include <conio.h>
#include <dshow.h>
#include <windows.h>

#include <cstdio>

// Windows hands all 32 bits of the exit code to the parent.
inline int ProcessExitCode(HRESULT hr) { return static_cast<int>(hr); }
#else
#include "platform/api.h"
#endif
