/*
 * Allocates, measures and frees length-prefixed strings, and resets variants that may own one. The
 * pointer handed out lies 4 bytes into its malloc block, so a BSTR must be freed with
 * SysFreeString and not with CoTaskMemFree.
 */
#include "platform/com/variant.h"

#include <cstdlib>
#include <cstring>

#include "platform/com/status.h"

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // The byte count sits right before the first unit, the zero unit right after the last.
    auto* block = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) + (length + 1) * sizeof(OLECHAR)));
    if (block == nullptr) return nullptr;
    // Three units make a 12-byte block with a stored count of 6; the terminator is not counted.
    block[0] = static_cast<std::uint32_t>(length * sizeof(OLECHAR));
    auto* units = reinterpret_cast<OLECHAR*>(block + 1);
    if (text != nullptr) {
        std::memcpy(units, text, length * sizeof(OLECHAR));
    } else {
        std::memset(units, 0, length * sizeof(OLECHAR));
    }
    units[length] = 0;
    return units;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) return nullptr;
    UINT length = 0;
    while (text[length] != 0) ++length;
    return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text) {
    if (text != nullptr) std::free(reinterpret_cast<std::uint32_t*>(text) - 1);
}

UINT SysStringLen(BSTR text) {
    if (text == nullptr) return 0;
    // The stored count is used, not a search for a zero, so zero units inside the text count too.
    return reinterpret_cast<const std::uint32_t*>(text)[-1] / sizeof(OLECHAR);
}

void VariantInit(VARIANT* value) {
    std::memset(value, 0, sizeof(VARIANT));
    value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value) {
    if (value == nullptr) return E_INVALIDARG;
    // Only a string is owned memory here; the reset below then nulls the pointer, so a second
    // clear frees nothing.
    if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
    VariantInit(value);
    return S_OK;
}

void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size); }
void CoTaskMemFree(void* memory) { std::free(memory); }
