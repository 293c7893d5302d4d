// A media sample made by hand, for the cases that hand "In" samples whose claims do not
// hold (a length beyond the buffer's size, a null buffer, a format of their own), and a
// block of memory whose end is the end of what may be read.
#pragma once

#include <dshow.h>

#include <cstddef>

#include "wavdest/media_type.h"

namespace wintest {

struct SampleClaims {
    BYTE* buffer = nullptr;
    long size = 0;          // what GetSize says
    long actualLength = 0;  // what GetActualDataLength says
    HRESULT pointerStatus = S_OK;
    // What GetMediaType hands out: null for none (S_FALSE).
    const wavdest::MediaType* mediaType = nullptr;
};

// Answers only what the filter may ask of a sample; the setters are refused.
class TestSample : public IMediaSample {
public:
    explicit TestSample(const SampleClaims& claims) : claims_(claims) {}
    virtual ~TestSample() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override;
    long STDMETHODCALLTYPE GetSize() override { return claims_.size; }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return E_NOTIMPL; }
    long STDMETHODCALLTYPE GetActualDataLength() override { return claims_.actualLength; }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(long) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

private:
    const SampleClaims claims_;
};

// Memory that ends where a page that may not be read begins: a read past its end is an
// access violation, not a quiet read of whatever lies behind it.
class GuardedMemory {
public:
    explicit GuardedMemory(std::size_t bytes);
    ~GuardedMemory();
    GuardedMemory(const GuardedMemory&) = delete;
    GuardedMemory& operator=(const GuardedMemory&) = delete;

    // The first of the bytes asked for; the last of them sits just before the guard.
    BYTE* Begin() const { return begin_; }

private:
    void* region_ = nullptr;
    BYTE* begin_ = nullptr;
};

}  // namespace wintest
