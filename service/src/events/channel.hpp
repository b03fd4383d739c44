#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "events/frame.hpp"

namespace uvra::events {

struct QueueLimits {
    size_t max_events = 1024;
    size_t max_bytes = 4 * 1024 * 1024;
};

// How a stream is to end, if at all.
enum class Ending {
    None,   // keeps going
    Close,  // after what is queued: the answer ends cleanly
    Drop,   // at once, nothing more written: the connection is cut
};

// What the connection writes next.
struct Batch {
    std::vector<Frame> frames;
    Ending ending = Ending::None;
};

// The bounded queue between publishers and the one thread that writes a
// stream's connection. Publishers only ever take the queue's lock for a
// push, never wait on the connection; a stream that falls further behind
// than its limits is dropped and its queue freed, so one slow reader costs
// neither the others' time nor unbounded memory.
class Channel {
public:
    explicit Channel(QueueLimits limits) : limits_(limits) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    enum class Push { Queued, Overflowed, Ended };
    // Overflowed: the frame did not fit, the channel is now dropped.
    // Ended: the channel had already ended; nothing was queued.
    Push push(Frame frame);
    // Queues `last` (beyond the limits: it is one frame) and ends after it.
    void close_with(Frame last);
    // Ends after what is queued.
    void close();
    void drop();

    // For the writing thread: waits until frames are queued, the channel
    // ends, or `deadline` passes, and takes what is queued. A dropped
    // channel gives no frames.
    Batch take(std::chrono::steady_clock::time_point deadline);

private:
    void drop_locked();

    const QueueLimits limits_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Frame> queue_;
    size_t queued_bytes_ = 0;
    Ending ending_ = Ending::None;
};

}  // namespace uvra::events
