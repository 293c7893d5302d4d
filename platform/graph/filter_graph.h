// The filter graph manager (CLSID_FilterGraph): IGraphBuilder, IMediaControl,
// IMediaEvent and IMediaEventSink on one object.
#pragma once

#include <string>

#include "platform/com/interfaces.h"

namespace platform {

// How the platform's own filters post an error event: with the words that go with the
// failure (error_text.h), which the graph hands to the thread that takes the event.
class GraphErrorSink {
public:
    virtual void NotifyError(long eventCode, HRESULT status, std::u16string text) = 0;

protected:
    ~GraphErrorSink() = default;
};

HRESULT CreateFilterGraph(IUnknown** object);

}  // namespace platform
