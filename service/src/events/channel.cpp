/*
 * Implements the bounded queue: push, close_with, close and drop change the queue and ending under
 * the mutex, then wake the writer after releasing it. take waits on the same condition variable
 * and empties the queue in one step. Once ending_ leaves None, push and both close calls do
 * nothing more.
 */
#include "events/channel.hpp"

#include <iterator>

namespace uvra::events {

Channel::Push Channel::push(Frame frame) {
    Push result = Push::Queued;
    {
        std::lock_guard lock(mutex_);
        if (ending_ != Ending::None) return Push::Ended;
        // Both limits are checked before adding, so push alone never takes queued_bytes_ past
        // max_bytes; a frame larger than max_bytes drops even an empty channel.
        if (queue_.size() < limits_.max_events && queued_bytes_ + frame->size() <= limits_.max_bytes) {
            queued_bytes_ += frame->size();
            queue_.push_back(std::move(frame));
        } else {
            drop_locked();
            result = Push::Overflowed;
        }
    }
    // Also sent after an overflow, so the waiting writer sees the Drop at once.
    ready_.notify_one();
    return result;
}

void Channel::close_with(Frame last) {
    {
        std::lock_guard lock(mutex_);
        if (ending_ != Ending::None) return;
        queued_bytes_ += last->size();
        queue_.push_back(std::move(last));
        ending_ = Ending::Close;
    }
    ready_.notify_one();
}

void Channel::close() {
    {
        std::lock_guard lock(mutex_);
        if (ending_ != Ending::None) return;
        ending_ = Ending::Close;
    }
    ready_.notify_one();
}

void Channel::drop() {
    {
        std::lock_guard lock(mutex_);
        drop_locked();
    }
    ready_.notify_one();
}

void Channel::drop_locked() {
    ending_ = Ending::Drop;
    queue_.clear();
    queue_.shrink_to_fit();
    queued_bytes_ = 0;
}

Batch Channel::take(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // On timeout the predicate may still be false: the batch then has no frames and ending None.
    ready_.wait_until(lock, deadline, [this] { return !queue_.empty() || ending_ != Ending::None; });
    Batch batch;
    batch.ending = ending_;
    batch.frames.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    queued_bytes_ = 0;
    return batch;
}

}  // namespace uvra::events
