/*
 * Receives a byte stream through a DirectShow input pin and keeps it in a byte vector, placing
 * each sample at the offset its start time gives. The constructor's flag decides whether that pin
 * offers the base class's allocator or one that makes guarded buffers. That allocator must be
 * given its properties, then committed, before it hands out a sample; the filled sample comes back
 * through OnReceive, which copies its bytes under the lock that Contents also takes.
 */
#include "tests/windows/memory_file_filter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "tests/windows/test_sample.h"
#include "wavdest/com_base.h"

namespace wintest {
namespace {

using wavdest::ComPtr;

// Leaves AddRef and Release undefined, so the class stays abstract and is made through MakeCom,
// not directly.
class GuardedSample : public IMediaSample {
public:
    explicit GuardedSample(long size) : size_(size), memory_(static_cast<std::size_t>(size)) {}
    virtual ~GuardedSample() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return wavdest::AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IMediaSample, this}});
    }
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override {
        if (buffer == nullptr) return E_POINTER;
        *buffer = memory_.Begin();
        return S_OK;
    }
    long STDMETHODCALLTYPE GetSize() override { return size_; }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
        if (start == nullptr || end == nullptr) return E_POINTER;
        if (!timed_) return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = start_;
        *end = end_;
        return S_OK;
    }
    // Needs both times to mark the sample as timed; a null in either place clears the mark, and
    // GetTime then fails.
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
        timed_ = start != nullptr && end != nullptr;
        if (timed_) {
            start_ = *start;
            end_ = *end;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
    long STDMETHODCALLTYPE GetActualDataLength() override { return length_; }
    // With a size of 480, a length of 480 is taken; 481 or -1 is refused and the earlier length
    // stays.
    HRESULT STDMETHODCALLTYPE SetActualDataLength(long length) override {
        if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
        length_ = length;
        return S_OK;
    }
    // S_FALSE with a null type means that the format does not change at this sample.
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override {
        if (type == nullptr) return E_POINTER;
        *type = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

private:
    const long size_;
    GuardedMemory memory_;
    // Until SetActualDataLength is called, a filled sample still counts as empty, and OnReceive
    // copies nothing from it.
    long length_ = 0;
    bool timed_ = false;
    REFERENCE_TIME start_ = 0;
    REFERENCE_TIME end_ = 0;
};

// Makes a buffer for each GetBuffer; what a sample holds goes with its last reference.
class GuardedAllocator : public IMemAllocator {
public:
    virtual ~GuardedAllocator() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return wavdest::AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IMemAllocator, this}});
    }
    // Takes the wanted size and count as given but always answers alignment 1 and no prefix, so
    // the buffer's size needs no rounding that could part its end from the guard page. The size
    // cannot change between Commit and Decommit.
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* wanted, ALLOCATOR_PROPERTIES* actual) override {
        if (wanted == nullptr || actual == nullptr) return E_POINTER;
        if (committed_) return VFW_E_ALREADY_COMMITTED;
        properties_ = *wanted;
        properties_.cbAlign = 1;
        properties_.cbPrefix = 0;
        *actual = properties_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) override {
        if (properties == nullptr) return E_POINTER;
        *properties = properties_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Commit() override {
        committed_ = true;
        return S_OK;
    }
    // Stops new buffers only; samples already handed out own their memory and stay usable.
    HRESULT STDMETHODCALLTYPE Decommit() override {
        committed_ = false;
        return S_OK;
    }
    // Never waits for a free buffer: each call makes a new sample, whatever count was agreed, so
    // the flags and times go unused.
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        if (sample == nullptr) return E_POINTER;
        *sample = nullptr;
        if (!committed_) return VFW_E_NOT_COMMITTED;
        *sample = wavdest::MakeCom<GuardedSample>(properties_.cbBuffer);
        return S_OK;
    }
    // Nothing to take back, since no pool is kept.
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample*) override { return S_OK; }

private:
    ALLOCATOR_PROPERTIES properties_{};
    std::atomic<bool> committed_{false};
};

}  // namespace

HRESULT CreateGuardedAllocator(IMemAllocator** allocator) {
    if (allocator == nullptr) return E_POINTER;
    *allocator = wavdest::MakeCom<GuardedAllocator>();
    return S_OK;
}

HRESULT MemoryFileFilter::GuardedInputPin::GetAllocator(IMemAllocator** allocator) {
    return CreateGuardedAllocator(allocator);
}

// Both pins are built under the same name, but only the added one becomes part of the filter.
MemoryFileFilter::MemoryFileFilter(bool guardedBuffers)
    : FilterBase(GUID_NULL), plainInput_(*this, L"in"), guardedInput_(*this, L"in") {
    if (guardedBuffers) {
        AddPin(guardedInput_);
    } else {
        AddPin(plainInput_);
    }
}

std::vector<BYTE> MemoryFileFilter::Contents() const {
    std::lock_guard held(lock_);
    return contents_;
}

// Looks at the major type alone, so any subtype of a stream connects.
HRESULT MemoryFileFilter::CheckInputType(const AM_MEDIA_TYPE& type) {
    return IsEqualGUID(type.majortype, MEDIATYPE_Stream) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT MemoryFileFilter::OnReceive(IMediaSample* sample) {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    if (FAILED(sample->GetTime(&start, &end))) return E_INVALIDARG;
    if (answer_) {
        // Runs before the lock is taken, so the answer may itself call Contents.
        if (const HRESULT hr = answer_(start); hr != S_OK) return hr;
    }
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_POINTER;
    const long length = sample->GetActualDataLength();
    std::lock_guard held(lock_);
    const std::size_t at = static_cast<std::size_t>(start);
    // Grows the vector but never shrinks it, so a header rewritten at offset 0 keeps the data
    // behind it. With 100 bytes held, 10 bytes at 44 leave the size at 100; 10 bytes at 120 make
    // it 130, with zeros in bytes 100 to 119.
    contents_.resize(std::max(contents_.size(), at + static_cast<std::size_t>(length)));
    std::memcpy(contents_.data() + at, data, static_cast<std::size_t>(length));
    return S_OK;
}

HRESULT MemoryFileFilter::OnEndOfStream() {
    ++endsOfStream_;
    return S_OK;
}

}  // namespace wintest
