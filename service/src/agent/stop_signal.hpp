#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace uvra::agent {

// Asked once to stop a turn; the turn's pauses end at once when it is.
class StopSignal {
public:
    void request() {
        {
            std::lock_guard lock(mutex_);
            requested_ = true;
        }
        wake_.notify_all();
    }

    bool requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }

    // Pauses for `delay` unless stopped before or meanwhile; true when stopped.
    bool pause(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, delay, [this] { return requested_; });
        return requested_;
    }

private:
    // Guards `requested_` so that a request between the check and the wait
    // is not missed.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
};

}  // namespace uvra::agent
