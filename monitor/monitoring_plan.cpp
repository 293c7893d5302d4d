/*
 * Puts five filters into the graph and joins them so that one capture feeds both the file and the
 * speakers: capture into tee, tee into WAV writer and speakers, WAV writer into file writer. Each
 * filter is looked up by category and name, created and added before any pins are joined. The
 * state object carries everything from step to step, and its name, moniker and pin name fields are
 * filled again and again, so each step must be done with them before the next begins.
 */
#include "monitor/monitoring_plan.h"

#include "graphkit/device_lookup.h"
#include "graphkit/filter_assembly.h"

// Needs s.pDeviceEnum and s.pGraph set beforehand, since the first filter's steps already use
// both. The first check that fails returns its HRESULT at once, with the filters made so far and
// the names in use still in s.
HRESULT BuildMonitoringGraph(GraphPlanState& s) {
    HRESULT hr = S_OK;

    // 1. The capture filter: the microphone. Its name is 31 units and ends in a blank.
    s.DEVICE_CLSID = CLSID_AudioInputDeviceCategory;
    // The blank belongs to the name: the waveIn and waveOut calls of Windows keep 31 characters
    // and a terminator, so a longer name can be cut just after a blank.
    s.name = SysAllocString(OLESTR("Front Mic (IDT High Definition "));
    s.pMoniker = FindDeviceMoniker(s.pDeviceEnum, s.DEVICE_CLSID, s.name);
    if (FAILED(hr = s.RequireFound(kAudioCaptureDevice))) return hr;
    s.pCapture = CreateDeviceFilter(s.pMoniker);
    if (FAILED(hr = s.RequireMade(s.pCapture))) return hr;
    AddFilterToGraph(s.pGraph, s.pCapture, s.name);
    FreeString(s.name);

    // 2. The tee filter.
    s.DEVICE_CLSID = CLSID_LegacyAmFilterCategory;
    s.name = SysAllocString(OLESTR("Infinite Pin Tee Filter"));
    s.pMoniker = FindDeviceMoniker(s.pDeviceEnum, s.DEVICE_CLSID, s.name);
    if (FAILED(hr = s.RequireFound(kFilter))) return hr;
    s.pTee = CreateDeviceFilter(s.pMoniker);
    if (FAILED(hr = s.RequireMade(s.pTee))) return hr;
    AddFilterToGraph(s.pGraph, s.pTee, s.name);
    FreeString(s.name);

    // 3. The speaker renderer filter. Its name is 31 units and ends in "Definitio".
    s.DEVICE_CLSID = CLSID_AudioRendererCategory;
    s.name = SysAllocString(OLESTR("Speakers/HP (IDT High Definitio"));
    s.pMoniker = FindDeviceMoniker(s.pDeviceEnum, s.DEVICE_CLSID, s.name);
    if (FAILED(hr = s.RequireFound(kAudioOutputDevice))) return hr;
    s.pSpeakers = CreateDeviceFilter(s.pMoniker);
    if (FAILED(hr = s.RequireMade(s.pSpeakers))) return hr;
    AddFilterToGraph(s.pGraph, s.pSpeakers, s.name);
    FreeString(s.name);

    // 4. The WAV writer filter.
    s.DEVICE_CLSID = CLSID_LegacyAmFilterCategory;
    s.name = SysAllocString(OLESTR("AudioRecorder WAV Dest"));
    s.pMoniker = FindDeviceMoniker(s.pDeviceEnum, s.DEVICE_CLSID, s.name);
    if (FAILED(hr = s.RequireFound(kFilter))) return hr;
    s.pWavWriter = CreateDeviceFilter(s.pMoniker);
    if (FAILED(hr = s.RequireMade(s.pWavWriter))) return hr;
    AddFilterToGraph(s.pGraph, s.pWavWriter, s.name);
    FreeString(s.name);

    // 5. The file writer filter, named for its file and added under that name.
    s.DEVICE_CLSID = CLSID_LegacyAmFilterCategory;
    s.name = SysAllocString(OLESTR("File writer"));
    s.pMoniker = FindDeviceMoniker(s.pDeviceEnum, s.DEVICE_CLSID, s.name);
    if (FAILED(hr = s.RequireFound(kFilter))) return hr;
    s.pFileWriter = CreateDeviceFilter(s.pMoniker);
    if (FAILED(hr = s.RequireMade(s.pFileWriter))) return hr;
    FreeString(s.name);
    s.name = SysAllocString(OLESTR("test.wav"));
    // From here s.name is the file's name, no longer the filter's; both this call and the add
    // below read it, so it is freed only after them.
    s.pFileSink = SetSinkFileName(s.pFileWriter, s.name);
    if (FAILED(hr = s.RequireSink(s.pFileSink))) return hr;
    AddFilterToGraph(s.pGraph, s.pFileWriter, s.name);
    FreeString(s.name);

    // The microphone into the tee.
    s.firstPinName = SysAllocString(OLESTR("Capture"));
    s.secondPinName = SysAllocString(OLESTR("Input"));
    // The tee's input goes first, because the format agreed on here is what its outputs pass on.
    ConnectFilterPins(s.pCapture, s.pTee, s.firstPinName, s.secondPinName);
    if (FAILED(hr = s.RequireConnected(s.pCapture, s.pTee))) return hr;
    FreeString(s.firstPinName);
    FreeString(s.secondPinName);

    // The file branch first...
    s.firstPinName = SysAllocString(OLESTR("Output1"));
    s.secondPinName = SysAllocString(OLESTR("In"));
    ConnectFilterPins(s.pTee, s.pWavWriter, s.firstPinName, s.secondPinName);
    if (FAILED(hr = s.RequireConnected(s.pTee, s.pWavWriter))) return hr;
    FreeString(s.firstPinName);
    FreeString(s.secondPinName);

    // ...then the speaker branch.
    s.firstPinName = SysAllocString(OLESTR("Output2"));
    s.secondPinName = SysAllocString(OLESTR("Audio Input pin (rendered)"));
    // The Infinite Pin Tee grows a new output only once those it has are connected, so "Output2"
    // can be found only after "Output1" is joined.
    ConnectFilterPins(s.pTee, s.pSpeakers, s.firstPinName, s.secondPinName);
    if (FAILED(hr = s.RequireConnected(s.pTee, s.pSpeakers))) return hr;
    FreeString(s.firstPinName);
    FreeString(s.secondPinName);

    // The WAV writer into the file writer, last.
    s.firstPinName = SysAllocString(OLESTR("Out"));
    s.secondPinName = SysAllocString(OLESTR("in"));
    ConnectFilterPins(s.pWavWriter, s.pFileWriter, s.firstPinName, s.secondPinName);
    if (FAILED(hr = s.RequireConnected(s.pWavWriter, s.pFileWriter))) return hr;
    FreeString(s.firstPinName);
    FreeString(s.secondPinName);

    return S_OK;
}
