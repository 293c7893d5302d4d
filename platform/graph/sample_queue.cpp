/*
 * Passes samples, end marks and tasks from callers to one worker thread through a single deque
 * guarded by the mutex in Shared. Work takes the front item under the lock, runs it unlocked, then
 * locks again to report the result. Stop only raises a flag, which the worker obeys once the deque
 * is empty. A stopped queue can be started again, either on the same Shared or on the fresh one
 * made when a hung worker was abandoned.
 */
#include "platform/graph/sample_queue.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "platform/com/local_limits.h"
#include "platform/graph/filter_base.h"
#include "platform/sync/thread.h"

namespace platform {

namespace {

// Sets only how often hopeless() is asked; a worker that finishes ends the wait at once through
// idle.
constexpr auto kHopelessCheckInterval = std::chrono::milliseconds(100);

}  // namespace

SampleQueue::SampleQueue(FilterBase& owner, Consumer consume, EndConsumer endOfStream, long errorEvent,
                         std::size_t byteLimit, long endEvent)
    : shared_(std::make_shared<Shared>(&owner, std::move(consume), std::move(endOfStream), errorEvent, endEvent,
                                       byteLimit)) {}

// Waits for as long as the consumer takes. After a Stop that gave up, the thread is detached and
// no longer joinable, so this returns at once.
SampleQueue::~SampleQueue() { Stop(); }

Failure SampleQueue::Start(const char* name, const std::string& job) {
    std::lock_guard lock(shared_->mutex);
    if (worker_.joinable()) return S_OK;
    // An earlier Stop leaves these set. With stopping still true the new worker would quit at the
    // first empty moment, and with done still true the next Stop wouldn't wait on idle or ask
    // hopeless(). Items already queued are kept.
    shared_->stopping = false;
    shared_->done = false;
    shared_->reported = false;
    return StartThread(&worker_, name, job, [shared = shared_] { Work(shared); });
}

bool SampleQueue::Push(MediaSample sample) {
    {
        std::lock_guard lock(shared_->mutex);
        Shared& s = *shared_;
        const std::size_t size = sample.Size();
        // Written as a subtraction because pendingBytes + size could wrap when the limit is
        // kNoLimit. With a limit of 1000 and 900 pending, 100 bytes fit and 101 are refused.
        if (size > s.byteLimit - s.pendingBytes) return false;
        s.pendingBytes += size;
        s.items.push_back(Item{std::move(sample), false, {}});
    }
    shared_->wake.notify_one();
    return true;
}

void SampleQueue::PushEndOfStream() { Enqueue(Item{{}, true, {}}); }

void SampleQueue::PushTask(Task task) { Enqueue(Item{{}, false, std::move(task)}); }

void SampleQueue::Enqueue(Item item) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->items.push_back(std::move(item));
    }
    shared_->wake.notify_one();
}

void SampleQueue::Stop() {
    Stop([] { return false; });
}

bool SampleQueue::Stop(const std::function<bool()>& hopeless) {
    std::unique_lock lock(shared_->mutex);
    if (!worker_.joinable()) return true;
    shared_->stopping = true;
    shared_->wake.notify_one();
    while (!shared_->idle.wait_for(lock, kHopelessCheckInterval, [this] { return shared_->done; })) {
        // Asked with the mutex held, so hopeless() must not call back into this queue.
        if (!hopeless()) continue;
        // The worker keeps the old state for itself; the queue starts afresh.
        Shared& left = *shared_;
        // Copied before the owner is cleared below, since that null is what tells the old worker
        // to post nothing and leave.
        auto fresh = std::make_shared<Shared>(left.owner, left.consume, left.endOfStream, left.errorEvent,
                                              left.endEvent, left.byteLimit);
        left.owner = nullptr;
        left.items.clear();
        left.pendingBytes = 0;
        worker_.detach();
        // The lock belongs to the old state's mutex, so it is released before the queue lets go of
        // that state.
        lock.unlock();
        shared_ = std::move(fresh);
        return false;
    }
    lock.unlock();
    worker_.join();
    return true;
}

bool SampleQueue::FailureReported() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->reported;
}

std::size_t SampleQueue::PendingSamples() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->items.size();
}

std::size_t SampleQueue::PendingBytes() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->pendingBytes;
}

void SampleQueue::Work(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&s] { return s.stopping || !s.items.empty(); });
        if (s.items.empty()) {
            // Stopping, and everything pushed before Stop is consumed.
            s.done = true;
            s.idle.notify_all();
            return;
        }
        Item item = std::move(s.items.front());
        s.items.pop_front();
        // The bytes are freed when the item is taken, not when it is consumed, so the sample in
        // hand doesn't count towards the limit.
        s.pendingBytes -= item.sample.Size();
        lock.unlock();

        Failure failure;
        // A consumer that runs out of memory fails as any other failure does.
        try {
            if (item.task) {
                failure = item.task();
            } else if (!item.endOfStream) {
                failure = s.consume(item.sample);
            } else if (s.endOfStream) {
                failure = s.endOfStream();
            }
        } catch (const std::bad_alloc&) {
            failure = FailOutOfMemory("to go on with the recording");
        }

        lock.lock();
        // Left behind by Stop: the owner may be gone.
        if (s.owner == nullptr) return;
        // Posted under the lock, so that Stop cannot leave the worker behind meanwhile.
        if (failure.Failed() && !s.reported) {
            s.reported = true;
            s.owner->PostError(s.errorEvent, failure);
        }
        // Posted even when the end consumer failed or there is none; a failure's error event goes
        // out first.
        if (item.endOfStream && s.endEvent != 0) s.owner->PostEvent(s.endEvent, S_OK, 0);
    }
}

}  // namespace platform
