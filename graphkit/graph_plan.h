// The working state of a graph plan, held by the program frame, and the checks with
// which a plan stops when a step that everything after it needs has failed.
#pragma once

#include "graphkit/media_platform.h"

// Words for the user, naming what a lookup searched in.
constexpr const WCHAR* kAudioCaptureDevice = OLESTR("audio capture device");
constexpr const WCHAR* kAudioOutputDevice = OLESTR("audio output device");
constexpr const WCHAR* kFilter = OLESTR("filter");

struct GraphPlanState {
    static constexpr int kMaxMonikers = 8;
    static constexpr int kMaxFilters = 8;
    static constexpr int kMaxLabelLength = 64;

    IGraphBuilder* pGraph = nullptr;
    ICreateDevEnum* pDeviceEnum = nullptr;
    // The program's name, for the manual a box points to; may be null.
    const WCHAR* programName = nullptr;

    GUID DEVICE_CLSID = {};
    IMoniker* pMoniker = nullptr;
    IBaseFilter* pCapture = nullptr;
    IBaseFilter* pTee = nullptr;
    IBaseFilter* pSpeakers = nullptr;
    IBaseFilter* pWavWriter = nullptr;
    IBaseFilter* pFileWriter = nullptr;
    IFileSinkFilter* pFileSink = nullptr;

    BSTR name = nullptr;
    BSTR firstPinName = nullptr;
    BSTR secondPinName = nullptr;

    // Each lookup's moniker is kept here until the graph has started.
    IMoniker* pMonikers[kMaxMonikers] = {};
    int cMonikers = 0;

    // Failures reported up to the latest check, so a check sees only what came after it.
    unsigned long cReportsChecked = 0;

    // The friendly name each filter was looked up under, for the words of a failed
    // connection.
    struct FilterLabel {
        IBaseFilter* pFilter;
        WCHAR name[kMaxLabelLength];
    };
    FilterLabel labels[kMaxFilters] = {};
    int cLabels = 0;

    // S_OK, keeping the moniker, when the latest lookup found its entry. When it found
    // nothing: the failure it reported already (the category could not be listed: the
    // sound server is down, or the user stopped the wait for it with E_ABORT), or else
    // VFW_E_NOT_FOUND after a box that names what was looked for and, for a device, lists
    // the devices of DEVICE_CLSID that are there and says where renaming is explained.
    HRESULT RequireFound(const WCHAR* category);
    // The status of the failure that left the filter null, S_OK when it is there; the
    // filter is then known by the name of the lookup under way.
    HRESULT RequireMade(IBaseFilter* pFilter);
    // The same for the file writer's sink.
    HRESULT RequireSink(IFileSinkFilter* pSink);
    // S_OK when the latest ConnectFilterPins of these two filters, with the pin names
    // held, showed no failure. Otherwise the status of its failure, after one more box
    // that says which pin of which filter it was: the platform's text cannot (none after
    // E_ABORT, a stop the user asked for).
    HRESULT RequireConnected(IBaseFilter* pFirst, IBaseFilter* pSecond);

    // The name a filter was looked up under; empty for a filter the plan did not make.
    const WCHAR* LabelOf(IBaseFilter* pFilter) const;

    // Releases the monikers and filter references; the graph holds its own.
    void ReleaseHeld();
    // Frees the strings still held when a plan stopped early.
    void FreeStrings();

private:
    // The failure reported since the latest check, S_OK when none; the check is then done.
    HRESULT TakeReportedFailure();
};

// Frees a plan string once and forgets it.
void FreeString(BSTR& text);

// A program's graph plan: builds the graph on the state, S_OK when it is complete.
using GraphPlan = HRESULT (*)(GraphPlanState& state);
