/*
 * Gives AM_MEDIA_TYPE value semantics. Copies go through DeepCopy, which duplicates the format
 * block in task memory and takes a reference on pUnk; moves and assignment hand that ownership on,
 * and ClearMediaType ends it. Because the same allocator is used throughout, a copy can be given
 * to an outside caller to free.
 */
#include "wavdest/media_type.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace wavdest {
namespace {

// The default formatBytes is the largest ULONG and so sets no limit; with cbFormat 64 and
// formatBytes 40, 40 bytes are kept. The target's old contents are overwritten, not freed.
HRESULT DeepCopy(const AM_MEDIA_TYPE& from, AM_MEDIA_TYPE* to, ULONG formatBytes = ~0UL) {
    *to = from;
    // Pointer and size stay empty until the copy exists, so the target never shares the source's
    // block. A source with a size but a null pointer ends up with size 0.
    to->pbFormat = nullptr;
    to->cbFormat = 0;
    const ULONG bytes = std::min(from.cbFormat, formatBytes);
    if (bytes != 0 && from.pbFormat != nullptr) {
        to->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
        // The whole target is emptied, pUnk included: its reference has not been taken yet, and a
        // later clear would release one that belongs to the source.
        if (to->pbFormat == nullptr) {
            *to = AM_MEDIA_TYPE{};
            return E_OUTOFMEMORY;
        }
        std::memcpy(to->pbFormat, from.pbFormat, bytes);
        to->cbFormat = bytes;
    }
    if (to->pUnk != nullptr) to->pUnk->AddRef();
    return S_OK;
}

// Only the given side may be GUID_NULL for "any"; the wanted side is always literal.
bool Wildcard(const GUID& wanted, const GUID& given) {
    return IsEqualGUID(given, GUID_NULL) || IsEqualGUID(given, wanted);
}

}  // namespace

MediaType::MediaType(const AM_MEDIA_TYPE& type) { DeepCopy(type, &type_); }

MediaType::MediaType(const AM_MEDIA_TYPE& type, ULONG formatBytes) { DeepCopy(type, &type_, formatBytes); }

// The source is left empty, so its destructor frees nothing.
MediaType::MediaType(MediaType&& other) noexcept : type_(std::exchange(other.type_, AM_MEDIA_TYPE{})) {}

MediaType& MediaType::operator=(MediaType other) noexcept {
    // The parameter is already a copy or a moved value, so swapping is enough: the old contents
    // are freed with it, and self-assignment works.
    std::swap(type_, other.type_);
    return *this;
}

MediaType::~MediaType() { ClearMediaType(&type_); }

bool MediaType::Admits(const AM_MEDIA_TYPE& partial) const {
    if (!Wildcard(type_.majortype, partial.majortype) || !Wildcard(type_.subtype, partial.subtype)) return false;
    // With no format type stated, the format block is not compared at all.
    if (IsEqualGUID(partial.formattype, GUID_NULL)) return true;
    return IsEqualGUID(partial.formattype, type_.formattype) && partial.cbFormat == type_.cbFormat &&
           (type_.cbFormat == 0 ||
            (partial.pbFormat != nullptr && std::memcmp(partial.pbFormat, type_.pbFormat, type_.cbFormat) == 0));
}

HRESULT MediaType::CopyTo(AM_MEDIA_TYPE* out) const {
    if (out == nullptr) return E_POINTER;
    return DeepCopy(type_, out);
}

AM_MEDIA_TYPE* MediaType::NewTaskCopy() const {
    auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (copy == nullptr) return nullptr;
    if (FAILED(DeepCopy(type_, copy))) {
        // DeepCopy has left the structure empty, so only its own memory is to be freed.
        CoTaskMemFree(copy);
        return nullptr;
    }
    return copy;
}

void ClearMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr) return;
    if (type->pbFormat != nullptr) CoTaskMemFree(type->pbFormat);
    if (type->pUnk != nullptr) type->pUnk->Release();
    *type = AM_MEDIA_TYPE{};
}

void DeleteTaskMediaType(AM_MEDIA_TYPE* type) {
    ClearMediaType(type);
    CoTaskMemFree(type);
}

}  // namespace wavdest
