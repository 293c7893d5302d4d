// The operations with which a plan turns found monikers into a connected graph. Each
// shows its failures itself and goes on; one handed a null reference makes no call
// through it, since the failure that left it null was shown already.
#pragma once

#include "graphkit/media_platform.h"

// The filter behind the moniker, with one reference for the caller, or null.
IBaseFilter* CreateDeviceFilter(IMoniker* pMoniker);

void AddFilterToGraph(IGraphBuilder* pGraph, IBaseFilter* pFilter, BSTR name);

// The file writer's sink, named; with one reference for the caller, or null when the
// filter has no sink interface.
IFileSinkFilter* SetSinkFileName(IBaseFilter* pFileWriter, BSTR fileName);

// Connects the first filter's pin (upstream) to the second filter's pin.
void ConnectFilterPins(IBaseFilter* pFirst, IBaseFilter* pSecond, BSTR firstPinName, BSTR secondPinName);
