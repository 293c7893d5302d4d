// IEnumMediaTypes over a pin's proposed types, each handed out as a task-memory copy
// that the caller frees.
#pragma once

#include <dshow.h>

#include <vector>

#include "wavdest/media_type.h"

namespace wavdest {

HRESULT CreateMediaTypeEnumerator(std::vector<MediaType> types, IEnumMediaTypes** out);

}  // namespace wavdest
