// regsvr32's two entry points: the filter is listed in the legacy filter category under
// the name the programs look up.
#include <dshow.h>

#include <iterator>

#include "wavdest/server_registration.h"
#include "wavdest/wav_dest_filter.h"

namespace {

// Merit "do not use": the filter joins a graph only when a program asks for it by name,
// never when the platform looks for a filter to render a stream with.
const REGPINTYPES kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}, {&MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT}};
const REGPINTYPES kOutputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_WAVE}};
const REGFILTERPINS2 kPins[] = {
    {0, 1, 2, kInputTypes, 0, nullptr, &GUID_NULL},
    {REG_PINFLAG_B_OUTPUT, 1, 1, kOutputTypes, 0, nullptr, &GUID_NULL},
};

REGFILTER2 WavDestPins() {
    REGFILTER2 filter{};
    filter.dwVersion = 2;
    filter.dwMerit = MERIT_DO_NOT_USE;
    filter.cPins2 = static_cast<ULONG>(std::size(kPins));
    filter.rgPins2 = kPins;
    return filter;
}

const REGFILTER2 kWavDest = WavDestPins();
const wavdest::FilterListing kListings[] = {
    {wavdest::CLSID_AudioRecorderWavDest, wavdest::kWavDestName, CLSID_LegacyAmFilterCategory, kWavDest}};

}  // namespace

STDAPI DllRegisterServer() { return wavdest::RegisterFilters(kListings); }
STDAPI DllUnregisterServer() { return wavdest::UnregisterFilters(kListings); }
