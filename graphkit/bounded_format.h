// Formatting into a buffer of fixed capacity that always ends in a zero character.
#pragma once

#include <cstddef>

#include "graphkit/media_platform.h"

// capacity is in characters, terminator included. S_OK when the whole output fits;
// the output cut to capacity-1 characters and STRSAFE_E_INSUFFICIENT_BUFFER when it
// does not; E_INVALIDARG, destination untouched, for a capacity of 0 or above 2^31-1.
HRESULT FormatBounded(WCHAR* destination, std::size_t capacity, const WCHAR* format, ...);
