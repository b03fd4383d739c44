/*
 * Keeps one shared slot (stop signal and thread) per conversation id under a single mutex, so a
 * conversation has at most one reserved or running turn. A caller reserves a slot and hands the
 * reservation to start, which launches the turn thread. The turn frees its slot when it goes idle
 * and parks its own thread in finished_, because a thread cannot join itself. The next reserve or
 * shut_down joins parked threads outside the lock, while hold and shut_down move a live thread out
 * and join it; the condition variable wakes hold whenever a slot changes.
 */
#include "agent/agent_runner.hpp"

#include <iostream>

#include "agent/workspace.hpp"
#include "workspace/roots.hpp"

namespace uvra::agent {

AgentRunner::AgentRunner(TurnServices services, std::filesystem::path data_dir, AgentSettings settings)
    : services_(services), data_dir_(std::move(data_dir)), settings_(settings) {
    // No turn of this runner exists yet, so every open turn found in the database is ended as
    // interrupted.
    end_interrupted_turns(services_.database, services_.clock);
}

AgentRunner::~AgentRunner() { shut_down(); }

AgentRunner::Reservation::~Reservation() {
    // Null after a move or once start() took the slot over; otherwise the unused slot is erased
    // and hold() is woken.
    if (runner_ != nullptr) runner_->release(conversation_id_);
}

std::variant<AgentRunner::Reservation, AgentRunner::Refusal> AgentRunner::reserve(const std::string& conversation_id) {
    std::vector<std::thread> ended;
    std::variant<Reservation, Refusal> result = Refusal::Busy;
    {
        std::lock_guard lock(mutex_);
        // Parked threads are joined only after the lock is dropped: one may still be inside
        // free_slot waiting for mutex_, so joining it under the lock would deadlock.
        ended = take_finished_locked();
        if (shut_down_) {
            result = Refusal::ShuttingDown;
        } else if (running_.emplace(conversation_id, std::make_shared<Slot>()).second) {
            result.emplace<Reservation>(Reservation(*this, conversation_id));
        }
    }
    for (std::thread& thread : ended) thread.join();
    return result;
}

void AgentRunner::start(Reservation reservation, TurnRequest request) {
    TurnInput input{request.conversation_id, request.user_message_id, request.text,
                    workspace::own_folder(data_dir_, request.owner_id), choose_script(request.text),
                    std::move(request.new_title)};
    // From here on the slot is the turn's: it is released when the turn ends.
    reservation.runner_ = nullptr;
    const std::string id = reservation.conversation_id_;
    // Held while the thread is created and stored, so that the thread's own
    // end (which takes it too) finds it stored.
    std::lock_guard lock(mutex_);
    const auto found = running_.find(id);
    if (found == running_.end()) return;
    if (shut_down_) {
        // The slot was reserved before the shutdown; erasing it here does what the disarmed
        // reservation would have done.
        running_.erase(found);
        return;
    }
    if (pace_) input.script.pace = *pace_;
    std::shared_ptr<Slot> slot = found->second;
    // The lambda owns a shared_ptr, so the Slot outlives its map entry. free_slot runs twice per
    // turn, from run_turn's idle status and from finished(), and the second call finds the entry
    // gone or another slot's and erases nothing.
    slot->thread = std::thread([this, slot, id, input = std::move(input)] {
        try {
            run_turn(services_, input, slot->stop, [this, &id, &slot] { free_slot(id, slot); });
        } catch (const std::exception& error) {
            std::cerr << "uvra-service: agent turn of " << id << " failed: " << error.what() << "\n";
        }
        finished(id, slot);
    });
    // Wakes a hold() that found this slot without a thread, so it can now take and join it.
    slots_changed_.notify_all();
}

bool AgentRunner::stop(const std::string& conversation_id) {
    std::lock_guard lock(mutex_);
    const auto found = running_.find(conversation_id);
    if (found == running_.end()) return false;
    // This also reaches a slot that is reserved but not started: its turn sees the request at its
    // first pause and ends at once.
    found->second->stop.request();
    return true;
}

std::optional<AgentRunner::Reservation> AgentRunner::hold(const std::string& conversation_id) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto found = running_.find(conversation_id);
        if (found == running_.end()) {
            if (shut_down_) return std::nullopt;
            running_.emplace(conversation_id, std::make_shared<Slot>());
            return Reservation(*this, conversation_id);
        }
        const std::shared_ptr<Slot> slot = found->second;
        // The first request's reason stands, so a turn already stopped for shutdown keeps that
        // reason.
        slot->stop.request(StopReason::User);
        if (slot->thread.joinable()) {
            // Joined here, not by finished(): taken out, its end finds no thread to leave behind.
            std::thread thread = std::move(slot->thread);
            lock.unlock();
            thread.join();
            lock.lock();
            // After the join the slot is normally gone, so the next pass creates and returns the
            // reservation.
            continue;
        }
        // Reserved by a send not started yet, or joined by the shutdown:
        // its slot goes when the reservation is dropped or the turn ends.
        slots_changed_.wait(lock);
    }
}

void AgentRunner::set_pace(std::optional<Pace> pace) {
    std::lock_guard lock(mutex_);
    pace_ = pace;
}

void AgentRunner::shut_down() {
    // The loop repeats until a pass finds nothing to join, which picks up threads that parked
    // themselves while others were being joined. Reserved slots without a thread stay, and start()
    // erases them.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            shut_down_ = true;
            threads = take_finished_locked();
            for (auto& [id, slot] : running_) {
                // A turn already stopped by its owner keeps the User reason.
                slot->stop.request(StopReason::Shutdown);
                if (slot->thread.joinable()) threads.push_back(std::move(slot->thread));
            }
        }
        if (threads.empty()) return;
        for (std::thread& thread : threads) thread.join();
    }
}

void AgentRunner::release(const std::string& conversation_id) {
    {
        std::lock_guard lock(mutex_);
        running_.erase(conversation_id);
    }
    slots_changed_.notify_all();
}

void AgentRunner::free_slot(const std::string& conversation_id, const std::shared_ptr<Slot>& slot) {
    {
        std::lock_guard lock(mutex_);
        const auto found = running_.find(conversation_id);
        // Another turn may hold the conversation already, once this one freed it.
        if (found != running_.end() && found->second == slot) running_.erase(found);
    }
    slots_changed_.notify_all();
}

void AgentRunner::finished(const std::string& conversation_id, const std::shared_ptr<Slot>& slot) {
    {
        std::lock_guard lock(mutex_);
        // The thread is still joinable unless hold() or shut_down() took it. It is parked for the
        // next reserve() or shut_down() to join.
        if (slot->thread.joinable()) finished_.push_back(std::move(slot->thread));
    }
    free_slot(conversation_id, slot);
}

// The caller must hold mutex_; finished_ is left empty.
std::vector<std::thread> AgentRunner::take_finished_locked() { return std::exchange(finished_, {}); }

}  // namespace uvra::agent
