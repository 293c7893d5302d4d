// What regsvr32 does with a DLL of filters: registering writes each class's
// InprocServer32 key (the DLL's own path, ThreadingModel Both) and lists the filter in
// its category through the platform's filter mapper, under the name programs look it up
// by; unregistering removes both. Either needs an administrator: the keys are the
// machine's.
#pragma once

#include <dshow.h>

#include <span>

namespace wavdest {

struct FilterListing {
    const CLSID& classId;
    const wchar_t* name;
    const CLSID& category;
    const REGFILTER2& filter;  // merit and pins
};

// All of them or none: a failure takes back what was written.
HRESULT RegisterFilters(std::span<const FilterListing> listings);
// What is not there counts as removed.
HRESULT UnregisterFilters(std::span<const FilterListing> listings);

}  // namespace wavdest
