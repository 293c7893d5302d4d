/*
 * Turns a moniker into a filter, puts filters into a graph, names the file sink and joins two
 * pins. A step that succeeds prints a line, and one that fails passes its status to ReportError.
 * Adding and connecting return nothing, so GraphPlanState learns of a failed connection from
 * ReportedCount and LastReportedStatus afterwards.
 */
#include "graphkit/filter_assembly.h"

#include "graphkit/console_lines.h"
#include "graphkit/report_error.h"

IBaseFilter* CreateDeviceFilter(IMoniker* pMoniker) {
    IBaseFilter* pFilter = nullptr;
    if (pMoniker == nullptr) return nullptr;
    const HRESULT hr = pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&pFilter));
    if (SUCCEEDED(hr)) {
        WriteNarrowLine("Device initiation successful...");
    } else {
        ReportError(hr);
    }
    return pFilter;
}

void AddFilterToGraph(IGraphBuilder* pGraph, IBaseFilter* pFilter, BSTR name) {
    if (pGraph == nullptr) return;
    // A null filter goes to the graph as it is; the graph answers for it.
    const HRESULT hr = pGraph->AddFilter(pFilter, name);
    if (SUCCEEDED(hr)) {
        WriteWideLine({OLESTR("Addition of "), name, OLESTR(" successful...")});
    } else {
        ReportError(hr);
    }
}

IFileSinkFilter* SetSinkFileName(IBaseFilter* pFileWriter, BSTR fileName) {
    IFileSinkFilter* pFileSink = nullptr;
    if (pFileWriter == nullptr) return nullptr;
    HRESULT hr = pFileWriter->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&pFileSink));
    if (SUCCEEDED(hr)) {
        WriteWideLine({OLESTR("Querying of IFileSinkFilter "), fileName, OLESTR(" successful...")});
    } else {
        ReportError(hr);
    }
    if (pFileSink == nullptr) return nullptr;

    hr = pFileSink->SetFileName(fileName, nullptr);
    if (SUCCEEDED(hr)) {
        WriteWideLine({OLESTR("Setting name to "), fileName, OLESTR(" successful...")});
    } else {
        ReportError(hr);
    }
    // A failed SetFileName still returns the sink, so a non-null result proves only that the
    // interface exists, not that the file was named.
    return pFileSink;
}

namespace {

// Lists a filter's pins, to show that they can be listed, then finds one by its id.
void FindNamedPin(IBaseFilter* pFilter, BSTR pinName, IEnumPins** ppEnum, IPin** ppPin, const char* enumeratedLine,
                  const OLECHAR* foundText) {
    // Each early return leaves the caller's pin null, which ConnectFilterPins relies on when it
    // decides what to connect and release.
    if (pFilter == nullptr) return;
    HRESULT hr = pFilter->EnumPins(ppEnum);
    if (FAILED(hr)) {
        ReportError(hr);
        return;
    }
    WriteNarrowLine(enumeratedLine);
    hr = pFilter->FindPin(pinName, ppPin);
    if (SUCCEEDED(hr)) {
        WriteWideLine({pinName, foundText});
    } else {
        ReportError(hr);
    }
}

}  // namespace

void ConnectFilterPins(IBaseFilter* pFirst, IBaseFilter* pSecond, BSTR firstPinName, BSTR secondPinName) {
    IEnumPins* pInputPin = nullptr;
    IEnumPins* pOutputPin = nullptr;
    IPin* pIn = nullptr;
    IPin* pOut = nullptr;

    FindNamedPin(pFirst, firstPinName, &pInputPin, &pIn, "Input Pin Enumeration successful...",
                 OLESTR(" Input pin found"));
    FindNamedPin(pSecond, secondPinName, &pOutputPin, &pOut, "Output Pin Enumeration successful...",
                 OLESTR(" Output pin found"));

    // Only the first filter's pin is tested, because the call is made through it. If the second
    // pin was not found, Connect still runs with null and its failure is reported after the one
    // from FindPin.
    if (pIn != nullptr) {
        // The pin connects itself; a missing receiving pin goes to it as it is.
        const HRESULT hr = pIn->Connect(pOut, nullptr);
        if (SUCCEEDED(hr)) {
            WriteNarrowLine("Pin connection successful...");
        } else {
            ReportError(hr);
        }
    }

    // These references served only the lookup and are dropped whether or not the connection was
    // made; connected pins hold references to each other.
    if (pIn != nullptr) pIn->Release();
    if (pOut != nullptr) pOut->Release();
    if (pInputPin != nullptr) pInputPin->Release();
    if (pOutputPin != nullptr) pOutputPin->Release();
}
