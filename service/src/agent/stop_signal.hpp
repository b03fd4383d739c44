#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace uvra::agent {

// Who ended a turn early: its owner (or the deletion of its conversation),
// or the service stopping under it.
enum class StopReason { User, Shutdown };

// Asked once to stop a turn; the turn's pauses end at once when it is. The
// first request's reason stands.
class StopSignal {
public:
    void request(StopReason reason = StopReason::User) {
        {
            std::lock_guard lock(mutex_);
            if (requested_) return;
            requested_ = true;
            reason_ = reason;
        }
        wake_.notify_all();
    }

    bool requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }

    // Why the turn was stopped; nothing while it was not.
    std::optional<StopReason> reason() const {
        std::lock_guard lock(mutex_);
        if (!requested_) return std::nullopt;
        return reason_;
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
    StopReason reason_ = StopReason::User;
};

}  // namespace uvra::agent
