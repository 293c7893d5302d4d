/*
 * Walks a private list of media types behind IEnumMediaTypes. The list never changes after
 * construction; only the position moves, through Next, Skip and Reset. Since each enumerator owns
 * its copies, it does not depend on the pin that proposed them.
 */
#include "wavdest/media_type_enumerator.h"

#include <algorithm>

#include "wavdest/com_base.h"

namespace wavdest {
namespace {

class MediaTypeEnumerator : public IEnumMediaTypes {
public:
    MediaTypeEnumerator(std::vector<MediaType> types, size_t position)
        : types_(std::move(types)), position_(position) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IEnumMediaTypes, this}});
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
        // A caller asking for one item learns from the result whether it came; for more, it needs
        // the count.
        if (types == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
        ULONG given = 0;
        for (; given < count && position_ < types_.size(); ++given, ++position_) {
            types[given] = types_[position_].NewTaskCopy();
            if (types[given] == nullptr) {
                // All or nothing: if the third copy fails after a start at 0, the position goes
                // from 2 back to 0 and the two copies already made are freed.
                position_ -= given;
                while (given > 0) DeleteTaskMediaType(types[--given]);
                if (fetched != nullptr) *fetched = 0;
                return E_OUTOFMEMORY;
            }
        }
        if (fetched != nullptr) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // The position never passes the end, so this cannot wrap. With three types and the
        // position at 2, Skip(5) moves to 3 and returns S_FALSE.
        const size_t left = types_.size() - position_;
        position_ += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) override {
        // The clone starts at the current position, and from then on the two advance separately.
        if (out == nullptr) return E_POINTER;
        *out = MakeCom<MediaTypeEnumerator>(types_, position_);
        return S_OK;
    }

private:
    const std::vector<MediaType> types_;
    size_t position_;
};

}  // namespace

HRESULT CreateMediaTypeEnumerator(std::vector<MediaType> types, IEnumMediaTypes** out) {
    if (out == nullptr) return E_POINTER;
    *out = MakeCom<MediaTypeEnumerator>(std::move(types), 0);
    return S_OK;
}

}  // namespace wavdest
