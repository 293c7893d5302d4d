// The stand-ins' DLL entry points: both classes, the capture filter listed in the audio
// input category (ahead of Wine's own entry of that name, as the category lists the
// filter mapper's entries first) and the tee in the legacy filter category.
#include <dshow.h>

#include <iterator>

#include "tests/standins/capture_filter.h"
#include "tests/standins/tee_filter.h"
#include "wavdest/class_factory.h"
#include "wavdest/server_registration.h"

namespace {

const REGPINTYPES kAudio[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const REGFILTERPINS2 kCapturePins[] = {{REG_PINFLAG_B_OUTPUT, 1, 1, kAudio, 0, nullptr, &PIN_CATEGORY_CAPTURE}};
const REGFILTERPINS2 kTeePins[] = {
    {0, 1, 1, kAudio, 0, nullptr, &GUID_NULL},
    {REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_MANY, 1, 1, kAudio, 0, nullptr, &GUID_NULL},
};

template <size_t N>
REGFILTER2 Filter(const REGFILTERPINS2 (&pins)[N]) {
    REGFILTER2 filter{};
    filter.dwVersion = 2;
    filter.dwMerit = MERIT_DO_NOT_USE;
    filter.cPins2 = N;
    filter.rgPins2 = pins;
    return filter;
}

const REGFILTER2 kCapture = Filter(kCapturePins);
const REGFILTER2 kTee = Filter(kTeePins);
const wavdest::FilterListing kListings[] = {
    {standins::CLSID_StandInCapture, standins::kCaptureName, CLSID_AudioInputDeviceCategory, kCapture},
    {standins::CLSID_StandInTee, standins::kTeeName, CLSID_LegacyAmFilterCategory, kTee}};

}  // namespace

STDAPI DllGetClassObject(REFCLSID classId, REFIID iid, void** out) {
    return wavdest::GetFilterClassObject({{standins::CLSID_StandInCapture, standins::CreateCaptureFilter},
                                          {standins::CLSID_StandInTee, standins::CreateTeeFilter}},
                                         classId, iid, out);
}

STDAPI DllCanUnloadNow() { return wavdest::CanUnloadServer(); }
STDAPI DllRegisterServer() { return wavdest::RegisterFilters(kListings); }
STDAPI DllUnregisterServer() { return wavdest::UnregisterFilters(kListings); }
