// An AM_MEDIA_TYPE that owns its format block, and the copies the platform's contracts
// hand out in task memory (ConnectionMediaType, IEnumMediaTypes::Next), which the
// receiver frees with CoTaskMemFree.
#pragma once

#include <dshow.h>

namespace wavdest {

class MediaType {
public:
    MediaType() = default;
    explicit MediaType(const AM_MEDIA_TYPE& type);
    // A copy that keeps no more than formatBytes of the format block.
    MediaType(const AM_MEDIA_TYPE& type, ULONG formatBytes);
    MediaType(const MediaType& other) : MediaType(other.type_) {}
    MediaType(MediaType&& other) noexcept;
    MediaType& operator=(MediaType other) noexcept;
    ~MediaType();

    const AM_MEDIA_TYPE& Get() const { return type_; }
    // Whether a type the caller gave, which may leave its major type, subtype or format
    // type as GUID_NULL for "any", fits this one.
    bool Admits(const AM_MEDIA_TYPE& partial) const;
    // A deep copy into a caller's structure; E_OUTOFMEMORY leaves it empty.
    HRESULT CopyTo(AM_MEDIA_TYPE* out) const;
    // A deep copy in task memory, as IEnumMediaTypes::Next hands one out; null when
    // memory runs out.
    AM_MEDIA_TYPE* NewTaskCopy() const;

private:
    AM_MEDIA_TYPE type_{};
};

// Frees what a media type owns (its format block and object) and empties it.
void ClearMediaType(AM_MEDIA_TYPE* type);
// Frees a type that IEnumMediaTypes::Next handed out.
void DeleteTaskMediaType(AM_MEDIA_TYPE* type);

}  // namespace wavdest
