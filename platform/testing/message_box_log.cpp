#include "platform/testing/message_box_log.h"

#include <mutex>

namespace platform::testing {
namespace {

struct Log {
    std::mutex lock;
    int active = 0;
    std::vector<MessageBox> boxes;
};

Log& TheLog() {
    static Log log;
    return log;
}

}  // namespace

MessageBoxLog::MessageBoxLog() {
    std::lock_guard guard(TheLog().lock);
    ++TheLog().active;
    TheLog().boxes.clear();
}

MessageBoxLog::~MessageBoxLog() {
    std::lock_guard guard(TheLog().lock);
    --TheLog().active;
}

std::vector<MessageBox> MessageBoxLog::Take() {
    std::lock_guard guard(TheLog().lock);
    std::vector<MessageBox> taken;
    taken.swap(TheLog().boxes);
    return taken;
}

bool RecordMessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
    Log& log = TheLog();
    std::lock_guard guard(log.lock);
    if (log.active == 0) return false;
    log.boxes.push_back({text != nullptr ? text : u"", caption != nullptr ? caption : u"", type});
    return true;
}

}  // namespace platform::testing
