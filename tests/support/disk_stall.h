// A disk that stops taking writes, for the tests of what writes files. A test program
// that links disk_stall.cpp has every pwrite of the process go through it: while the
// disk is stalled, each write waits until it is released, as on a disk that hangs.
#pragma once

namespace support {

void StallDisk(bool stalled);

}  // namespace support
