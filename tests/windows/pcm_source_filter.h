// A PCM source for the tests, built from the DLL's own filter and pin parts: its output
// pin "Out" offers one audio format and, once the graph runs, pushes the known pattern
// (sample_pattern.h) from a thread of its own, in buffers of the sizes given, at a
// chosen speed, until it has pushed what it should or the graph stops.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "wavdest/filter_base.h"
#include "wavdest/output_pin.h"
#include "wavfile/wav_format.h"

namespace wintest {

struct SourcePlan {
    wavfile::WavFormat format;
    WORD formatTag = 0;  // how the media type states the format
    // The frames of each buffer, in turn, over and over. None: the source pushes
    // nothing, and the case hands the downstream pin its samples itself.
    std::vector<std::uint32_t> bufferFrames;
    // Frames to push before the end of stream; 0 pushes until the graph stops.
    std::uint64_t totalFrames = 0;
    // How many times faster than real time; 0 is as fast as the graph takes them.
    double speed = 0;
    // The length of the format block the source offers; 0 for the whole of its type's
    // (16 offers a PCM format as the bare PCMWAVEFORMAT some sources give).
    ULONG formatBytes = 0;
};

class PcmSourceFilter : public wavdest::FilterBase {
public:
    explicit PcmSourceFilter(const SourcePlan& plan);
    ~PcmSourceFilter() override;

    // Frames the downstream pin has taken so far.
    std::uint64_t FramesTaken() const { return framesTaken_.load(); }
    // The first failure the downstream pin answered, S_OK while there is none.
    HRESULT DeliveryStatus() const { return deliveryStatus_.load(); }
    // Whether the pushing thread ended when the filter stopped, as it should.
    bool ThreadEndedAtStop() const { return threadEndedAtStop_; }

protected:
    HRESULT OnRun(REFERENCE_TIME start) override;
    void OnStop() override;

private:
    static DWORD WINAPI ThreadMain(void* self);
    void Push();
    HRESULT PushBuffer(std::uint64_t first, std::uint32_t frames);

    const SourcePlan plan_;
    wavdest::OutputPin output_;
    HANDLE thread_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> framesTaken_{0};
    std::atomic<HRESULT> deliveryStatus_{S_OK};
    bool threadEndedAtStop_ = true;
};

}  // namespace wintest
