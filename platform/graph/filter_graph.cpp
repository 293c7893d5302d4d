#include "platform/graph/filter_graph.h"

namespace platform {

HRESULT CreateFilterGraph(IUnknown** object) {
    *object = nullptr;
    return E_NOTIMPL;
}

}  // namespace platform
