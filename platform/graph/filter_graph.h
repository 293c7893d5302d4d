// The filter graph manager (CLSID_FilterGraph): IGraphBuilder, IMediaControl,
// IMediaEvent and IMediaEventSink on one object.
#pragma once

#include "platform/com/interfaces.h"

namespace platform {

HRESULT CreateFilterGraph(IUnknown** object);

}  // namespace platform
