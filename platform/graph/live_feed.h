// A consumer's own queue that a live source writes into on the thread that captures
// the audio, so that what the source hands over reaches the consumer within the same
// turn of that thread, with no delivery thread between them. A source asks for one
// through its output pin (OutputPin::TakeLiveFeed) once it is paused from stopped; a
// filter that passes samples on unchanged (the tee) passes the question on, and the
// consumer hands one out only for the very format the source delivers. The pin that
// handed one out is not given the same audio through Receive as well.
//
// Both ends hold the feed, so a writer never writes into freed memory; the consumer
// closes it when it stops, after which writes go nowhere.
#pragma once

#include <cstddef>

namespace platform {

class LiveFeed {
public:
    virtual ~LiveFeed() = default;

    // On the source's thread, which may be a sound server's real-time one: copies what
    // fits and returns, and never locks, waits or allocates. Whole frames; null data is
    // audio the source lost, which a live consumer has no use for.
    virtual void Write(const void* data, std::size_t bytes) = 0;
};

}  // namespace platform
