// Records the message boxes shown while a log exists, instead of showing them, so a test
// can check each box's text, caption and style and is never held up by one.
#pragma once

#include <string>
#include <vector>

#include "platform/com/types.h"

namespace platform::testing {

struct MessageBox {
    std::u16string text;
    std::u16string caption;
    UINT type = 0;
};

class MessageBoxLog {
public:
    MessageBoxLog();
    ~MessageBoxLog();
    MessageBoxLog(const MessageBoxLog&) = delete;
    MessageBoxLog& operator=(const MessageBoxLog&) = delete;

    // The boxes shown since the log began or since the last Take, in order.
    std::vector<MessageBox> Take();
};

// Read by MessageBoxW: true, with the box recorded, when a log exists.
bool RecordMessageBox(const WCHAR* text, const WCHAR* caption, UINT type);

}  // namespace platform::testing
