/*
 * Replaces MessageBoxW with one that answers IDOK at once and appends the box to a single
 * process-wide list. A count of open logs decides whether a box is kept or printed to standard
 * error, and one mutex guards both the count and the list.
 */
#include "tests/support/message_box_log.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/com/utf.h"
#include "platform/console/console.h"

namespace support {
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
    // Logs that overlap share one list, so only the first to open clears it.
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

}  // namespace support

int MessageBoxW(HWND /*owner*/, LPCWSTR text, LPCWSTR caption, UINT type) {
    support::Log& log = support::TheLog();
    std::lock_guard guard(log.lock);
    const std::u16string body = text != nullptr ? text : u"";
    if (log.openLogs == 0) {
        std::fprintf(stderr, "[box] %s\n", platform::ToUtf8(body).c_str());
        return IDOK;
    }
    log.boxes.push_back({body, caption != nullptr ? caption : u"", type});
    return IDOK;
}
