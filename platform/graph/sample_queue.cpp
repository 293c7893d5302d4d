#include "platform/graph/sample_queue.h"

#include "platform/graph/filter_base.h"

namespace platform {

SampleQueue::SampleQueue(FilterBase& owner, Consumer consume, EndConsumer endOfStream, long errorEvent)
    : owner_(owner), consume_(std::move(consume)), endOfStream_(std::move(endOfStream)), errorEvent_(errorEvent) {}

SampleQueue::~SampleQueue() { Stop(); }

void SampleQueue::Start() {
    std::lock_guard lock(mutex_);
    if (worker_.joinable()) return;
    stopping_ = false;
    reported_ = false;
    worker_ = std::thread([this] { Work(); });
}

void SampleQueue::Push(MediaSample sample) {
    {
        std::lock_guard lock(mutex_);
        pendingBytes_ += sample.data.size();
        items_.push_back(Item{std::move(sample), false});
    }
    wake_.notify_one();
}

void SampleQueue::PushEndOfStream() {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(Item{{}, true});
    }
    wake_.notify_one();
}

void SampleQueue::Stop() {
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        if (!worker_.joinable()) return;
        stopping_ = true;
        worker = std::move(worker_);
    }
    wake_.notify_one();
    worker.join();
}

std::size_t SampleQueue::PendingSamples() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::size_t SampleQueue::PendingBytes() const {
    std::lock_guard lock(mutex_);
    return pendingBytes_;
}

void SampleQueue::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !items_.empty(); });
        if (items_.empty()) return;  // stopping, and everything pushed before Stop is consumed
        Item item = std::move(items_.front());
        items_.pop_front();
        pendingBytes_ -= item.sample.data.size();
        lock.unlock();

        HRESULT hr = S_OK;
        if (!item.endOfStream) {
            hr = consume_(item.sample);
        } else if (endOfStream_) {
            hr = endOfStream_();
        }

        lock.lock();
        if (FAILED(hr) && !reported_) {
            reported_ = true;
            lock.unlock();
            owner_.PostEvent(errorEvent_, static_cast<LONG_PTR>(hr), 0);
            lock.lock();
        }
    }
}

}  // namespace platform
