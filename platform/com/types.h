// The platform's base types, spelled as the platform spells them. Widths follow the
// platform (LONG and DWORD are 32 bits), and wide text is UTF-16 (char16_t), so every
// length the programs measure is in UTF-16 code units on both systems.
#pragma once

#include <cstddef>
#include <cstdint>

#include "combase/com_basics.h"

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using BOOL = int;

using WCHAR = char16_t;
using OLECHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

// A window handle. The console programs only ever pass null (no owner window).
using HWND = struct HWND__*;
// A kernel object the programs wait on (platform/sync/sync.h).
using HANDLE = struct HANDLE__*;

using REFERENCE_TIME = LONGLONG;
using OAFilterState = LONG;
// The graph's event handle, as IMediaEvent hands it out: a HANDLE in an integer.
using OAEVENT = LONG_PTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define WINAPI

// Wide literals: L"..." on the platform itself, UTF-16 literals here.
#define OLESTR(text) u##text
