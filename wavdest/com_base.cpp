/*
 * Defines one atomic counter, made at zero on the first call and shared by all callers.
 */
#include "wavdest/com_base.h"

namespace wavdest {

std::atomic<long>& LiveObjects() {
    static std::atomic<long> objects{0};
    return objects;
}

}  // namespace wavdest
