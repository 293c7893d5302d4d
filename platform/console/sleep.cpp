/*
 * Pauses the calling thread; zero gives up its turn without a timed wait.
 */
#include <chrono>
#include <thread>

#include "platform/console/console.h"

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
