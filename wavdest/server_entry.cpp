// The entry points through which the COM run time uses the DLL: the filter's class
// object, and whether anything of the DLL is still in use.
#include "wavdest/class_factory.h"
#include "wavdest/wav_dest_filter.h"

STDAPI DllGetClassObject(REFCLSID classId, REFIID iid, void** out) {
    return wavdest::GetFilterClassObject({{wavdest::CLSID_AudioRecorderWavDest, wavdest::CreateWavDestFilter}}, classId,
                                         iid, out);
}

STDAPI DllCanUnloadNow() { return wavdest::CanUnloadServer(); }
