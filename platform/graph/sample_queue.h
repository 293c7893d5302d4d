// A queue of samples with its own worker thread, for a filter that must not block its
// caller: each output of the tee, the file writer.
//
// Push never waits for the consumer: memory is unbounded, so a stalled disk is absorbed
// for as long as memory lasts (a minute of 48 kHz stereo is about 11 MB). The worker
// holds no lock while it consumes. Stop consumes everything pushed before it, then
// returns, so a filter that calls it from OnStop has passed everything on.
//
// The first failure of the consumer after Start is posted to the graph through the
// owner filter (errorEvent, the status as the first parameter); later samples still go
// to the consumer, which may recover (a renderer whose server came back), but are not
// reported again until the next Start.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/graph/media_sample.h"

namespace platform {

class FilterBase;

class SampleQueue {
public:
    using Consumer = std::function<HRESULT(const MediaSample&)>;
    using EndConsumer = std::function<HRESULT()>;

    SampleQueue(FilterBase& owner, Consumer consume, EndConsumer endOfStream = {}, long errorEvent = EC_ERRORABORT);
    ~SampleQueue();
    SampleQueue(const SampleQueue&) = delete;
    SampleQueue& operator=(const SampleQueue&) = delete;

    // Starts the worker; samples pushed before it wait for it.
    void Start();
    void Push(MediaSample sample);
    // Passed to the end-of-stream consumer in order, after the samples pushed before it.
    void PushEndOfStream();
    // Consumes everything pushed so far, then joins the worker. Safe when not started.
    void Stop();

    // Samples and bytes waiting, not yet taken by the worker.
    std::size_t PendingSamples() const;
    std::size_t PendingBytes() const;

private:
    struct Item {
        MediaSample sample;
        bool endOfStream = false;
    };
    void Work();

    FilterBase& owner_;
    const Consumer consume_;
    const EndConsumer endOfStream_;
    const long errorEvent_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> items_;
    std::size_t pendingBytes_ = 0;
    bool stopping_ = false;
    bool reported_ = false;
    std::thread worker_;
};

}  // namespace platform
