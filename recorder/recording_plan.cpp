/*
 * Builds a chain of three filters, capture to WAV writer to file writer, in the state the caller
 * passes. Each filter is found by category and name, created, checked and added to the graph
 * before its pins are connected. The first check that fails returns its status at once, with what
 * was made so far still held in the state.
 */
#include "recorder/recording_plan.h"

#include "graphkit/device_lookup.h"
#include "graphkit/filter_assembly.h"

HRESULT BuildRecordingGraph(GraphPlanState& s) {
    HRESULT hr = S_OK;

    // The capture filter: the microphone. Its name is 31 units and ends in a blank.
    s.DEVICE_CLSID = CLSID_AudioInputDeviceCategory;
    s.name = SysAllocString(OLESTR("Front Mic (IDT High Definition "));
    s.pMoniker = FindDeviceMoniker(s.pDeviceEnum, s.DEVICE_CLSID, s.name);
    if (FAILED(hr = s.RequireFound(kAudioCaptureDevice))) return hr;
    s.pCapture = CreateDeviceFilter(s.pMoniker);
    if (FAILED(hr = s.RequireMade(s.pCapture))) return hr;
    AddFilterToGraph(s.pGraph, s.pCapture, s.name);
    // Freed only after the filter has joined the graph under this name; the same field then takes
    // the next filter's name.
    FreeString(s.name);

    // The WAV writer filter.
    s.DEVICE_CLSID = CLSID_LegacyAmFilterCategory;
    s.name = SysAllocString(OLESTR("AudioRecorder WAV Dest"));
    s.pMoniker = FindDeviceMoniker(s.pDeviceEnum, s.DEVICE_CLSID, s.name);
    if (FAILED(hr = s.RequireFound(kFilter))) return hr;
    s.pWavWriter = CreateDeviceFilter(s.pMoniker);
    if (FAILED(hr = s.RequireMade(s.pWavWriter))) return hr;
    AddFilterToGraph(s.pGraph, s.pWavWriter, s.name);
    FreeString(s.name);

    // Each pair is connected as soon as both are in the graph.
    s.firstPinName = SysAllocString(OLESTR("Capture"));
    s.secondPinName = SysAllocString(OLESTR("In"));
    ConnectFilterPins(s.pCapture, s.pWavWriter, s.firstPinName, s.secondPinName);
    if (FAILED(hr = s.RequireConnected(s.pCapture, s.pWavWriter))) return hr;
    FreeString(s.firstPinName);
    FreeString(s.secondPinName);

    // The file writer filter, named for its file before it joins the graph under that name.
    s.DEVICE_CLSID = CLSID_LegacyAmFilterCategory;
    s.name = SysAllocString(OLESTR("File writer"));
    s.pMoniker = FindDeviceMoniker(s.pDeviceEnum, s.DEVICE_CLSID, s.name);
    if (FAILED(hr = s.RequireFound(kFilter))) return hr;
    s.pFileWriter = CreateDeviceFilter(s.pMoniker);
    if (FAILED(hr = s.RequireMade(s.pFileWriter))) return hr;
    // The lookup name is done with here, because the field next takes the file's path, which
    // serves both the sink and the graph and is freed at the end.
    FreeString(s.name);
    s.name = SysAllocString(OLESTR("..\\test.wav"));
    s.pFileSink = SetSinkFileName(s.pFileWriter, s.name);
    if (FAILED(hr = s.RequireSink(s.pFileSink))) return hr;
    AddFilterToGraph(s.pGraph, s.pFileWriter, s.name);

    s.firstPinName = SysAllocString(OLESTR("Out"));
    // Lower case here, unlike the WAV writer's own "In".
    s.secondPinName = SysAllocString(OLESTR("in"));
    ConnectFilterPins(s.pWavWriter, s.pFileWriter, s.firstPinName, s.secondPinName);
    if (FAILED(hr = s.RequireConnected(s.pWavWriter, s.pFileWriter))) return hr;
    FreeString(s.firstPinName);
    FreeString(s.secondPinName);
    FreeString(s.name);

    return S_OK;
}
