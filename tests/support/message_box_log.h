// Message boxes for tests. A test program that links this file gets its MessageBoxW in
// place of the platform's: every box is recorded, never shown, so a test can check each
// box's text, caption and style and is never held up by one. A box shown while no log
// exists goes to standard error, so that nothing is lost from a failing test's output.
#pragma once

#include <string>
#include <vector>

#include "platform/com/types.h"

namespace support {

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

}  // namespace support
