#include "tests/standins/capture_filter.h"

#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <vector>

#include "wavdest/audio_format.h"
#include "wavdest/filter_base.h"
#include "wavdest/output_pin.h"

namespace standins {

// {7E0B5D4E-2A61-4C8F-B1D3-5F6A9C2E8B17}
const CLSID CLSID_StandInCapture = {0x7e0b5d4e, 0x2a61, 0x4c8f, {0xb1, 0xd3, 0x5f, 0x6a, 0x9c, 0x2e, 0x8b, 0x17}};

namespace {

using wavdest::ComPtr;

// 10 ms a buffer, as a capture device delivers; enough of them that a downstream pin
// that holds a sample for a while loses nothing.
constexpr DWORD kBufferBytes = 480 * 4;
constexpr int kBuffers = 32;
constexpr DWORD kStopWaitMs = 10000;

// Names the calling thread for its job where the system can (SetThreadDescription came
// with Windows 10 1607), so that a debugger tells the capture's thread from the rest.
void NameThisThread(const wchar_t* name) {
    using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    if (found == nullptr) return;
    Describe describe;
    static_assert(sizeof describe == sizeof found);
    std::memcpy(&describe, &found, sizeof describe);
    describe(GetCurrentThread(), name);
}

// The waveIn device of that name: Wine names the server's sources as the platform does,
// cut to 31 units.
bool FindDevice(UINT* device) {
    const UINT count = waveInGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        WAVEINCAPSW caps{};
        if (waveInGetDevCapsW(id, &caps, sizeof caps) == MMSYSERR_NOERROR &&
            std::wcscmp(caps.szPname, kCaptureName) == 0) {
            *device = id;
            return true;
        }
    }
    return false;
}

HRESULT FromMmResult(MMRESULT result) {
    return result == MMSYSERR_NOERROR ? S_OK : HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
}

class CaptureFilter : public wavdest::FilterBase {
public:
    CaptureFilter()
        : FilterBase(CLSID_StandInCapture),
          output_(*this, L"Capture", wavdest::AudioMediaType(MicFormat(), WAVE_FORMAT_PCM),
                  {kBuffers, static_cast<long>(kBufferBytes), 1, 0}) {
        AddPin(output_);
    }
    ~CaptureFilter() override { StopCapture(); }

    // A live source says so while paused, as the platform asks of one: it gives nothing
    // to cue with until it runs, so the graph must not wait for the renderers downstream
    // to be handed a first sample before it runs them.
    HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) override {
        const HRESULT hr = FilterBase::GetState(milliseconds, state);
        return SUCCEEDED(hr) && *state == State_Paused ? VFW_S_CANT_CUE : hr;
    }

protected:
    // Live: it captures only while running, and goes on through a pause until it stops.
    HRESULT OnRun(REFERENCE_TIME /*start*/) override {
        if (wave_ != nullptr || !output_.IsConnected()) return S_OK;
        return StartCapture();
    }
    void OnStop() override { StopCapture(); }

private:
    HRESULT StartCapture() {
        UINT device = 0;
        if (!FindDevice(&device)) return VFW_E_NO_CAPTURE_HARDWARE;
        const wavfile::WavFormat mic = MicFormat();
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = mic.channels;
        format.nSamplesPerSec = mic.rate;
        format.wBitsPerSample = mic.containerBits;
        format.nBlockAlign = static_cast<WORD>(mic.BlockAlign());
        format.nAvgBytesPerSec = static_cast<DWORD>(mic.BytesPerSecond());
        done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (done_ == nullptr) return HRESULT_FROM_WIN32(GetLastError());
        HRESULT hr =
            FromMmResult(waveInOpen(&wave_, device, &format, reinterpret_cast<DWORD_PTR>(done_), 0, CALLBACK_EVENT));
        if (FAILED(hr)) {
            wave_ = nullptr;
            StopCapture();
            return hr;
        }
        memory_.assign(static_cast<size_t>(kBuffers) * kBufferBytes, 0);
        for (int i = 0; i < kBuffers && SUCCEEDED(hr); ++i) {
            headers_[i] = WAVEHDR{};
            headers_[i].lpData = reinterpret_cast<LPSTR>(&memory_[i * kBufferBytes]);
            headers_[i].dwBufferLength = kBufferBytes;
            hr = FromMmResult(waveInPrepareHeader(wave_, &headers_[i], sizeof(WAVEHDR)));
            if (SUCCEEDED(hr)) hr = FromMmResult(waveInAddBuffer(wave_, &headers_[i], sizeof(WAVEHDR)));
        }
        stopping_ = false;
        next_ = 0;
        if (SUCCEEDED(hr)) {
            thread_ = CreateThread(nullptr, 0, &CaptureFilter::ThreadMain, this, 0, nullptr);
            if (thread_ == nullptr) hr = HRESULT_FROM_WIN32(GetLastError());
        }
        if (SUCCEEDED(hr)) hr = FromMmResult(waveInStart(wave_));
        if (FAILED(hr)) StopCapture();
        return hr;
    }

    // The pins are inactive already, so a delivery that waits for a buffer is woken.
    void StopCapture() {
        stopping_ = true;
        if (done_ != nullptr) SetEvent(done_);
        if (thread_ != nullptr) {
            WaitForSingleObject(thread_, kStopWaitMs);
            CloseHandle(thread_);
            thread_ = nullptr;
        }
        if (wave_ != nullptr) {
            waveInReset(wave_);
            for (WAVEHDR& header : headers_) {
                if (header.dwFlags & WHDR_PREPARED) waveInUnprepareHeader(wave_, &header, sizeof(WAVEHDR));
            }
            waveInClose(wave_);
            wave_ = nullptr;
        }
        if (done_ != nullptr) {
            CloseHandle(done_);
            done_ = nullptr;
        }
    }

    static DWORD WINAPI ThreadMain(void* self) {
        NameThisThread(L"capture");
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        static_cast<CaptureFilter*>(self)->Pump();
        return 0;
    }

    // Buffers come back in the order they were added.
    void Pump() {
        while (!stopping_) {
            WaitForSingleObject(done_, 100);
            while (!stopping_ && (headers_[next_].dwFlags & WHDR_DONE) != 0) {
                WAVEHDR& header = headers_[next_];
                if (FAILED(Deliver(reinterpret_cast<const BYTE*>(header.lpData), header.dwBytesRecorded))) return;
                header.dwFlags &= ~WHDR_DONE;
                if (waveInAddBuffer(wave_, &header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return;
                next_ = (next_ + 1) % kBuffers;
            }
        }
    }

    // No time stamps: the renderer downstream plays each sample as it comes, as soon as
    // the microphone gave it.
    HRESULT Deliver(const BYTE* data, DWORD bytes) {
        ComPtr<IMediaSample> sample;
        if (const HRESULT hr = output_.GetBuffer(sample.Receive()); FAILED(hr)) return hr;
        BYTE* buffer = nullptr;
        if (const HRESULT hr = sample->GetPointer(&buffer); FAILED(hr)) return hr;
        const long length = std::min<long>(static_cast<long>(bytes), sample->GetSize());
        std::memcpy(buffer, data, static_cast<size_t>(length));
        sample->SetActualDataLength(length);
        sample->SetTime(nullptr, nullptr);
        sample->SetSyncPoint(TRUE);
        const HRESULT hr = output_.Deliver(sample.Get());
        return hr == S_FALSE ? S_OK : hr;
    }

    wavdest::OutputPin output_;
    HWAVEIN wave_ = nullptr;
    HANDLE done_ = nullptr;
    HANDLE thread_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::vector<BYTE> memory_;
    WAVEHDR headers_[kBuffers] = {};
    int next_ = 0;
};

}  // namespace

HRESULT CreateCaptureFilter(IBaseFilter** out) {
    if (out == nullptr) return E_POINTER;
    *out = wavdest::MakeCom<CaptureFilter>();
    return S_OK;
}

}  // namespace standins
