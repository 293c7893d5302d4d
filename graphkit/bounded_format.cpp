#include "graphkit/bounded_format.h"

#include <cstdarg>

#ifndef STRSAFE_E_INSUFFICIENT_BUFFER
#define STRSAFE_E_INSUFFICIENT_BUFFER static_cast<HRESULT>(0x8007007Au)
#endif

namespace {
constexpr std::size_t kMaxCapacity = 0x7FFFFFFF;
}

HRESULT FormatBounded(WCHAR* destination, std::size_t capacity, const WCHAR* format, ...) {
    if (capacity == 0 || capacity > kMaxCapacity) return E_INVALIDARG;

    const std::size_t limit = capacity - 1;
    va_list args;
    va_start(args, format);
    const int written = _vsnwprintf(destination, limit, format, args);
    va_end(args);

    // The counted formatter adds the terminator only when the output is shorter than
    // its limit, and answers a negative count when the output did not fit.
    if (written < 0 || static_cast<std::size_t>(written) > limit) {
        destination[limit] = 0;
        return STRSAFE_E_INSUFFICIENT_BUFFER;
    }
    if (static_cast<std::size_t>(written) == limit) destination[limit] = 0;
    return S_OK;
}
