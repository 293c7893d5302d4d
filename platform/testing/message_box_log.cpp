/*
 * Collects message boxes in one process-wide list under a mutex. Constructing a MessageBoxLog
 * opens the list, destroying it closes it, and RecordMessageBox adds to it only while at least one
 * is open.
 */
#include "platform/testing/message_box_log.h"

#include <mutex>
#include <utility>

namespace platform::testing {
namespace {

struct Log {
    std::mutex lock;
    int openLogs = 0;
    std::vector<MessageBox> boxes;
};

Log& TheLog() {
    static Log log;
    return log;
}

}  // namespace

MessageBoxLog::MessageBoxLog() {
    Log& log = TheLog();
    std::lock_guard guard(log.lock);
    // Logs that overlap share the list: only the first to open and the last to close clear it.
    if (log.openLogs++ == 0) log.boxes.clear();
}

MessageBoxLog::~MessageBoxLog() {
    Log& log = TheLog();
    std::lock_guard guard(log.lock);
    if (--log.openLogs == 0) log.boxes.clear();
}

std::vector<MessageBox> MessageBoxLog::Take() {
    Log& log = TheLog();
    std::lock_guard guard(log.lock);
    return std::exchange(log.boxes, {});
}

bool RecordMessageBox(const WCHAR* text, const WCHAR* caption, UINT type) {
    Log& log = TheLog();
    std::lock_guard guard(log.lock);
    if (log.openLogs == 0) return false;
    log.boxes.push_back({text != nullptr ? text : u"", caption != nullptr ? caption : u"", type});
    return true;
}

}  // namespace platform::testing
