// The platform's built-in filters, each made by one function, and the table under which
// the system device enumerator lists them in CLSID_LegacyAmFilterCategory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/com/interfaces.h"

namespace platform {

// "Infinite Pin Tee Filter": input "Input", outputs "Output1", "Output2", ...
HRESULT CreateTeeFilter(IBaseFilter** out);
// "AudioRecorder WAV Dest": input "In" (PCM), output "Out" (the WAV file as a byte stream).
HRESULT CreateWavDestFilter(IBaseFilter** out);
// The same, turning into RF64 once a size passes sizeLimit instead of the 32-bit limit.
HRESULT CreateWavDestFilterWithSizeLimit(std::uint64_t sizeLimit, IBaseFilter** out);
// "File writer": input "in" (byte stream), IFileSinkFilter.
HRESULT CreateFileWriterFilter(IBaseFilter** out);
struct FileWriterLimits {
    // What may wait for the disk: over five minutes of 48 kHz 16-bit stereo, almost
    // three of 32-bit.
    std::size_t queueBytes = 64u << 20;
    // How long Stop waits for a disk that is in one call and does not come back.
    std::chrono::milliseconds stopPatience{30000};
};
// The same with other limits, for tests that reach them.
HRESULT CreateFileWriterFilterWithLimits(const FileWriterLimits& limits, IBaseFilter** out);

struct BuiltinFilter {
    const char16_t* friendlyName;
    HRESULT (*create)(IBaseFilter** out);
};

inline constexpr BuiltinFilter kBuiltinFilters[] = {
    {u"Infinite Pin Tee Filter", CreateTeeFilter},
    {u"AudioRecorder WAV Dest", CreateWavDestFilter},
    {u"File writer", CreateFileWriterFilter},
};

}  // namespace platform
