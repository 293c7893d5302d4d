/*
 * Holds the single counter that all ComObject instantiations share, starting at zero.
 */
#include "combase/com_object.h"

namespace combase {

std::atomic<long>& LiveComObjects() {
    static std::atomic<long> live{0};
    return live;
}

}  // namespace combase
