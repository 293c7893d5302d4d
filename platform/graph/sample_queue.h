// A queue of samples with its own worker thread, for a filter that must not block its
// caller: each output of the tee, the file writer.
//
// Push never waits for the consumer. A queue made with a byte limit refuses a sample
// that would take it past the limit (Push returns false and keeps nothing), so that a
// stalled disk costs bounded memory; what a refusal means is the owner's to say. Without
// a limit the queue takes everything: the tee's consumers never block.
//
// The worker holds no lock while it consumes. Stop consumes everything pushed before it,
// then returns, so a filter that calls it from OnStop has passed everything on. A
// consumer that may hang (a write to a dead disk) is stopped with a way out: Stop gives
// up once the owner says waiting is hopeless, and the worker is left to come back from
// that call by itself, after which it consumes and posts nothing more.
//
// A plain first-in, first-out queue: the worker is woken for every item and takes it at
// once, so nothing pushed ever waits for a later push. How large the samples are is
// decided upstream, where the blocks are cut for the consumer's pace.
//
// The first failure of the consumer after Start is posted to the graph through the
// owner filter (errorEvent, the status as the first parameter); later samples still go
// to the consumer, which may recover (a renderer whose server came back), but are not
// reported again until the next Start.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/com/failure.h"
#include "platform/graph/media_sample.h"

namespace platform {

class FilterBase;

class SampleQueue {
public:
    // A consumer's failure carries its words to the error event (a status alone is one).
    using Consumer = std::function<Failure(const MediaSample&)>;
    using EndConsumer = std::function<Failure()>;
    using Task = std::function<Failure()>;
    static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

    // endEvent, when not 0, is posted once the end of the stream has been consumed.
    SampleQueue(FilterBase& owner, Consumer consume, EndConsumer endOfStream = {}, long errorEvent = EC_ERRORABORT,
                std::size_t byteLimit = kNoLimit, long endEvent = 0);
    ~SampleQueue();
    SampleQueue(const SampleQueue&) = delete;
    SampleQueue& operator=(const SampleQueue&) = delete;

    // Starts the worker, named `name` (at most 15 characters); samples pushed before it
    // wait for it. A worker that cannot start is the failure, with words for `job`.
    Failure Start(const char* name = "sample queue", const std::string& job = "for a queue of samples");
    // False, and the sample is not kept, when it would take the queue past its limit.
    bool Push(MediaSample sample);
    // Passed to the end-of-stream consumer in order, after the samples pushed before it.
    void PushEndOfStream();
    // Run by the worker in order, after what was pushed before it; its failure is
    // reported as a consumer's. Never refused: a task is not audio.
    void PushTask(Task task);
    // Consumes everything pushed so far, then joins the worker. Safe when not started.
    void Stop();
    // The same, unless hopeless() answers true (it is asked every tenth of a second while
    // the worker is busy): then the worker is left to itself and what it has not taken
    // is dropped. False when it gave up.
    bool Stop(const std::function<bool()>& hopeless);

    // Whether a failure was posted since Start.
    bool FailureReported() const;
    // Samples and bytes waiting, not yet taken by the worker.
    std::size_t PendingSamples() const;
    std::size_t PendingBytes() const;

private:
    struct Item {
        MediaSample sample;
        bool endOfStream = false;
        Task task;
    };
    // What the worker uses. It shares it, so that a worker left behind by Stop keeps it
    // alive after the queue is gone.
    struct Shared {
        Shared(FilterBase* owner, Consumer consume, EndConsumer endOfStream, long errorEvent, long endEvent,
               std::size_t byteLimit)
            : owner(owner),
              consume(std::move(consume)),
              endOfStream(std::move(endOfStream)),
              errorEvent(errorEvent),
              endEvent(endEvent),
              byteLimit(byteLimit) {}

        FilterBase* owner;  // null once the worker is left behind
        Consumer consume;
        EndConsumer endOfStream;
        long errorEvent;
        long endEvent;
        std::size_t byteLimit;

        std::mutex mutex;
        std::condition_variable wake;  // for the worker: an item, or Stop
        std::condition_variable idle;  // for Stop: the worker is done
        std::deque<Item> items;
        std::size_t pendingBytes = 0;
        bool stopping = false;
        bool done = false;
        bool reported = false;
    };
    static void Work(const std::shared_ptr<Shared>& shared);
    void Enqueue(Item item);

    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

}  // namespace platform
