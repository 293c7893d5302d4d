// Starting the threads of the platform: each one named for its job, as top -H and a
// debugger show it, and a thread that cannot start is a failure with a status and words
// of its own (a Failure) instead of an exception that ends the process (std::thread
// throws when the process may have no more threads, ulimit -u, or has no room for a
// stack, ulimit -v).
#pragma once

#include <pthread.h>

#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/com/local_limits.h"
#include "platform/com/status.h"

namespace platform {

// `name` is at most 15 characters; `job` says what the thread is for, for the failure's
// words ("to record from \"Front Mic\""). The thread is named before this returns, so
// that nothing the starter does next (a prompt) comes before the name, however late the
// thread first runs; and by itself as it starts, which needs no file, where naming
// another thread opens one the process may not have (ulimit -n).
template <class Body>
Failure StartThread(std::thread* thread, const char* name, const std::string& job, Body&& body) {
    try {
        *thread = std::thread([name, body = std::forward<Body>(body)]() mutable {
            pthread_setname_np(pthread_self(), name);
            body();
        });
    } catch (const std::system_error& failure) {
        return FailThreadStart(job, failure.code().value());
    } catch (const std::bad_alloc&) {
        return FailOutOfMemory(job);
    }
    pthread_setname_np(thread->native_handle(), name);
    return S_OK;
}

}  // namespace platform
