// Class, interface and category identifiers, with the platform's values.
#pragma once

#include "platform/com/types.h"

// GUID, IID and REFIID come with IUnknown from the COM base (combase/com_basics.h).
using CLSID = GUID;
using REFGUID = const GUID&;
using REFCLSID = const CLSID&;
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b ? TRUE : FALSE; }

// Declarations only: a new identifier also needs one definition in a source file, or code that
// uses it will not link.
extern const IID IID_IUnknown;
extern const IID IID_IPersist;
extern const IID IID_IMediaFilter;
extern const IID IID_IBaseFilter;
extern const IID IID_IPin;
extern const IID IID_IEnumPins;
extern const IID IID_IFilterGraph;
extern const IID IID_IGraphBuilder;
extern const IID IID_IMediaControl;
extern const IID IID_IMediaEvent;
extern const IID IID_IMediaEventSink;
extern const IID IID_IFileSinkFilter;
extern const IID IID_IAMDroppedFrames;
extern const IID IID_ICreateDevEnum;
extern const IID IID_IEnumMoniker;
extern const IID IID_IMoniker;
extern const IID IID_IPropertyBag;

// CoCreateInstance finds these by value in the ComClasses table.
extern const CLSID CLSID_FilterGraph;
extern const CLSID CLSID_SystemDeviceEnum;

// Categories go to ICreateDevEnum::CreateClassEnumerator; they have the type CLSID, but the
// programs' class table has no entry for them.
extern const CLSID CLSID_AudioInputDeviceCategory;
extern const CLSID CLSID_AudioRendererCategory;
extern const CLSID CLSID_LegacyAmFilterCategory;

// For the majortype, subtype and formattype of an AM_MEDIA_TYPE.
extern const GUID MEDIATYPE_Audio;
extern const GUID MEDIATYPE_Stream;
extern const GUID MEDIASUBTYPE_PCM;
extern const GUID MEDIASUBTYPE_IEEE_FLOAT;
extern const GUID MEDIASUBTYPE_WAVE;
extern const GUID FORMAT_WaveFormatEx;
// For SubFormat in a WAVEFORMATEXTENSIBLE, where the tag WAVE_FORMAT_EXTENSIBLE leaves the kind of
// sample unsaid.
extern const GUID KSDATAFORMAT_SUBTYPE_PCM;
extern const GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
extern const GUID GUID_NULL;
