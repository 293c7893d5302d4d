/*
 * Pushes a known sample pattern through one output pin from a worker thread, so a recording can be
 * compared with it frame by frame. A run starts the thread and a stop waits for it. In between,
 * the thread cycles through the planned buffer sizes, and fills, stamps, delivers and counts each
 * buffer. Other threads read the count and the delivery failure through atomics while the stream
 * goes on.
 */
#include "tests/windows/pcm_source_filter.h"

#include <algorithm>

#include "tests/windows/sample_pattern.h"
#include "wavdest/audio_format.h"

namespace wintest {
namespace {

// {5C1D63A0-61C5-4B0B-9D0E-6C38A5F2D7B1}: the tests' own, registered nowhere.
const CLSID kPcmSourceClassId = {0x5c1d63a0, 0x61c5, 0x4b0b, {0x9d, 0x0e, 0x6c, 0x38, 0xa5, 0xf2, 0xd7, 0xb1}};

ALLOCATOR_PROPERTIES BuffersFor(const SourcePlan& plan) {
    const std::uint32_t largest =
        plan.bufferFrames.empty() ? 1 : *std::max_element(plan.bufferFrames.begin(), plan.bufferFrames.end());
    // Four byte-aligned buffers without a prefix, each fit for the largest planned one: 480 frames
    // of 16-bit stereo take 480 * 4 = 1920 bytes.
    return {4, static_cast<long>(largest * plan.format.BlockAlign()), 1, 0};
}

wavdest::MediaType OfferedType(const SourcePlan& plan) {
    wavdest::MediaType type = wavdest::AudioMediaType(plan.format, plan.formatTag);
    if (plan.formatBytes == 0) return type;
    AM_MEDIA_TYPE shorter = type.Get();
    // The struct copy still points at type's format block, so type must live until the result is
    // built. The minimum can shorten the block, not claim bytes it lacks.
    shorter.cbFormat = std::min(shorter.cbFormat, plan.formatBytes);
    return wavdest::MediaType(shorter);
}

constexpr DWORD kStopWaitMs = 10000;

}  // namespace

PcmSourceFilter::PcmSourceFilter(const SourcePlan& plan)
    : FilterBase(kPcmSourceClassId), plan_(plan), output_(*this, L"Out", OfferedType(plan), BuffersFor(plan)) {
    AddPin(output_);
}

PcmSourceFilter::~PcmSourceFilter() {
    if (thread_ != nullptr) {
        stopping_ = true;
        WaitForSingleObject(thread_, kStopWaitMs);
        CloseHandle(thread_);
    }
}

HRESULT PcmSourceFilter::OnRun(REFERENCE_TIME /*start*/) {
    if (thread_ != nullptr || !output_.IsConnected() || plan_.bufferFrames.empty()) return S_OK;
    stopping_ = false;
    thread_ = CreateThread(nullptr, 0, &PcmSourceFilter::ThreadMain, this, 0, nullptr);
    return thread_ != nullptr ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

// The pins are inactive already, so a thread that waits for a buffer is woken.
void PcmSourceFilter::OnStop() {
    if (thread_ == nullptr) return;
    stopping_ = true;
    threadEndedAtStop_ = WaitForSingleObject(thread_, kStopWaitMs) == WAIT_OBJECT_0;
    CloseHandle(thread_);
    thread_ = nullptr;
}

DWORD WINAPI PcmSourceFilter::ThreadMain(void* self) {
    static_cast<PcmSourceFilter*>(self)->Push();
    return 0;
}

void PcmSourceFilter::Push() {
    LARGE_INTEGER frequency, started;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&started);
    std::uint64_t frame = 0;
    for (size_t turn = 0; !stopping_; ++turn) {
        std::uint32_t frames = plan_.bufferFrames[turn % plan_.bufferFrames.size()];
        // With sizes 441, 110, 1 and 22051 frames in all, 39 rounds push 21528; then come 441 and
        // a 110 cut to 82, and the next turn gets 0, which ends the stream.
        if (plan_.totalFrames != 0)
            frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, plan_.totalFrames - frame));
        if (frames == 0) {
            output_.DeliverEndOfStream();
            return;
        }
        if (const HRESULT hr = PushBuffer(frame, frames); hr != S_OK) {
            // A stop makes a pending buffer request or delivery fail, which is no failure of the
            // downstream pin.
            if (!stopping_) deliveryStatus_ = hr;
            return;
        }
        frame += frames;
        framesTaken_ = frame;
        if (plan_.speed > 0) {
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            // Due time counts from the start of the push, so rounding in Sleep does not add up: at
            // speed 20 and 48 kHz, 4800 frames are due after 5 ms.
            const double due = static_cast<double>(frame) / (plan_.format.rate * plan_.speed);
            const double elapsed = static_cast<double>(now.QuadPart - started.QuadPart) / frequency.QuadPart;
            if (due > elapsed) Sleep(static_cast<DWORD>((due - elapsed) * 1000));
        }
    }
}

HRESULT PcmSourceFilter::PushBuffer(std::uint64_t first, std::uint32_t frames) {
    wavdest::ComPtr<IMediaSample> sample;
    if (const HRESULT hr = output_.GetBuffer(sample.Receive()); FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    if (const HRESULT hr = sample->GetPointer(&buffer); FAILED(hr)) return hr;
    FillPattern(plan_.format, first, frames, buffer);
    const long bytes = static_cast<long>(frames * plan_.format.BlockAlign());
    constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
    // Both times come from absolute frame numbers, so each buffer's stop equals the next one's
    // start even where the division rounds.
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(first) * kUnitsPerSecond / plan_.format.rate;
    REFERENCE_TIME stop = static_cast<REFERENCE_TIME>(first + frames) * kUnitsPerSecond / plan_.format.rate;
    sample->SetActualDataLength(bytes);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(first == 0);
    return output_.Deliver(sample.Get());
}

}  // namespace wintest
