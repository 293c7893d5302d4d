/*
 * Supplies the two halves of a bad-sample test: a sample that repeats the claims it was given
 * without checking them, and memory that faults as soon as a reader trusts a length too far.
 */
#include "tests/windows/test_sample.h"

#include "tests/windows/test_runner.h"
#include "wavdest/com_base.h"

namespace wintest {

HRESULT TestSample::QueryInterface(REFIID iid, void** out) {
    return wavdest::AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IMediaSample, this}});
}

HRESULT TestSample::GetPointer(BYTE** buffer) {
    if (buffer == nullptr) return E_POINTER;
    *buffer = claims_.buffer;
    // The pointer and the status are independent, so a case can pair a null buffer with S_OK.
    return claims_.pointerStatus;
}

HRESULT TestSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (start == nullptr || end == nullptr) return E_POINTER;
    return VFW_E_SAMPLE_TIME_NOT_SET;
}

HRESULT TestSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (type == nullptr) return E_POINTER;
    *type = nullptr;
    // S_FALSE with a null type is how a sample says its format hasn't changed.
    if (claims_.mediaType == nullptr) return S_FALSE;
    *type = claims_.mediaType->NewTaskCopy();
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

GuardedMemory::GuardedMemory(std::size_t bytes) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    // Rounds up to whole pages and adds one page as the guard. With 4096-byte pages, 100 bytes
    // give 4096 readable ones, and begin_ lies 3996 into the region, so byte 100 is the guard's
    // first.
    const std::size_t readable = (bytes + page - 1) / page * page;
    region_ = VirtualAlloc(nullptr, readable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    Check(region_ != nullptr, "VirtualAlloc failed: error " + std::to_string(GetLastError()));
    // VirtualProtect fails without a place for the old protection, even when nobody needs it.
    DWORD old = 0;
    Check(VirtualProtect(static_cast<BYTE*>(region_) + readable, page, PAGE_NOACCESS, &old) != FALSE,
          "VirtualProtect failed: error " + std::to_string(GetLastError()));
    begin_ = static_cast<BYTE*>(region_) + readable - bytes;
}

GuardedMemory::~GuardedMemory() {
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    if (region_ != nullptr) VirtualFree(region_, 0, MEM_RELEASE);
}

}  // namespace wintest
