// Records the error boxes a test makes the platform show, instead of showing them.
#pragma once

#include <string>
#include <vector>

#include "platform/com/types.h"

namespace platform::testing {

struct MessageBox {
    std::u16string text;
    std::u16string caption;
    UINT type;
};

// While one of these lives, MessageBoxW records each box here and returns IDOK at once.
class MessageBoxLog {
public:
    MessageBoxLog();
    ~MessageBoxLog();
    MessageBoxLog(const MessageBoxLog&) = delete;
    MessageBoxLog& operator=(const MessageBoxLog&) = delete;

    // The boxes shown since the last Take, in order.
    std::vector<MessageBox> Take();
};

// Called by MessageBoxW: true when a log took the box.
bool RecordMessageBox(LPCWSTR text, LPCWSTR caption, UINT type);

}  // namespace platform::testing
