// The C run time's counted wide formatter, on UTF-16.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/com/types.h"

// Formats into at most count units. Returns the output's length when it is at most
// count (a terminating zero is added only when the length is below count), and a
// negative value when the output is longer than count.
int _vsnwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, va_list args);
