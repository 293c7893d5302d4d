// A failure as a value: its status and the words that name what failed (the device, the
// file, what the sound server said), carried together from where it happened to the
// platform's edge. Only there, where a COM method hands its status to the caller, are
// the words given to the calling thread, for AMGetErrorTextW to show (Report); an error
// event carries them to the thread that takes it (FilterBase::PostEvent).
#pragma once

#include <string>
#include <utility>

#include "platform/com/types.h"

namespace platform {

class Failure {
public:
    Failure() = default;
    // A status with no words of its own: AMGetErrorTextW shows the status's own text.
    Failure(HRESULT status) : status_(status) {}  // NOLINT(google-explicit-constructor)
    // UTF-8 words, a whole sentence.
    Failure(HRESULT status, std::string words) : status_(status), words_(std::move(words)) {}

    HRESULT Status() const { return status_; }
    const std::string& Words() const { return words_; }
    bool Failed() const { return FAILED(status_); }
    // For SUCCEEDED and FAILED, which cast; the words stay with the failure.
    explicit operator HRESULT() const { return status_; }
    // Whether it is of that status, whatever its words.
    friend bool operator==(const Failure& failure, HRESULT status) { return failure.status_ == status; }

private:
    HRESULT status_ = S_OK;
    std::string words_;
};

// The edge: returns the status for a COM method to return, and gives a failure's words
// to this thread, where AMGetErrorTextW shows them for that status. A success leaves the
// thread's words as they are.
HRESULT Report(const Failure& failure);

}  // namespace platform
