#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "agent/script.hpp"
#include "agent/stop_signal.hpp"
#include "agent/turn.hpp"

namespace uvra::agent {

struct AgentSettings {
    // The model's context window in tokens, as told to clients.
    int64_t context_window = 200'000;
};

struct TurnRequest {
    std::string conversation_id;
    std::string owner_id;
    std::string user_message_id;
    std::string text;
    // The title the message gave its session, for the turn to announce.
    std::optional<std::string> new_title;
};

// Runs agent turns on threads of their own, never on a request's thread,
// one turn at a time per conversation. Owns those threads: shut_down() (or
// the destructor) stops every running turn and joins it.
class AgentRunner {
public:
    // Ends, as errors, the turns a previous run of the service left open
    // (see end_interrupted_turns): none of them runs any more.
    AgentRunner(TurnServices services, std::filesystem::path data_dir, AgentSettings settings = {});
    ~AgentRunner();
    AgentRunner(const AgentRunner&) = delete;
    AgentRunner& operator=(const AgentRunner&) = delete;

    // The right to run the next turn of a conversation, taken before its
    // message is stored so that two sends cannot both start one. Released
    // unused when dropped before start().
    class Reservation {
    public:
        Reservation(Reservation&& other) noexcept
            : runner_(std::exchange(other.runner_, nullptr)), conversation_id_(std::move(other.conversation_id_)) {}
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation();

    private:
        friend class AgentRunner;
        Reservation(AgentRunner& runner, std::string conversation_id)
            : runner_(&runner), conversation_id_(std::move(conversation_id)) {}
        AgentRunner* runner_;
        std::string conversation_id_;
    };

    enum class Refusal { Busy, ShuttingDown };
    // The reservation, or why there is none.
    std::variant<Reservation, Refusal> reserve(const std::string& conversation_id);
    void start(Reservation reservation, TurnRequest request);

    // Asks the conversation's running turn to end; false when none runs.
    bool stop(const std::string& conversation_id);

    // Stops the conversation's turn, if one runs or is being started, waits
    // until its thread has ended, and holds the conversation so that no new
    // turn starts while the reservation lives (sends meanwhile answer
    // "busy"). Nothing once the runner is shutting down, whose own stop
    // ends every turn. Never call it holding the database: the turn needs
    // it to end.
    std::optional<Reservation> hold(const std::string& conversation_id);

    // The pace of the next turns instead of their script's own; nothing
    // goes back to the scripts'.
    void set_pace(std::optional<Pace> pace);

    // Stops every turn and joins its thread; later reservations are refused.
    void shut_down();

    const AgentSettings& settings() const { return settings_; }

private:
    struct Slot {
        StopSignal stop;
        std::thread thread;
    };

    void release(const std::string& conversation_id);
    // The conversation may take its next turn (the slot leaves, unless
    // another already took its place); then, once its thread is done, the
    // thread is left for joining.
    void free_slot(const std::string& conversation_id, const std::shared_ptr<Slot>& slot);
    void finished(const std::string& conversation_id, const std::shared_ptr<Slot>& slot);
    // Threads of ended turns, taken out for joining outside the lock.
    std::vector<std::thread> take_finished_locked();

    const TurnServices services_;
    const std::filesystem::path data_dir_;
    const AgentSettings settings_;

    // Guards the slots, the finished threads, the pace and the shut-down
    // flag: request threads reserve and stop while turn threads end.
    std::mutex mutex_;
    // Told whenever a slot is released, gets its thread or ends: hold()
    // waits on it for a turn it cannot join itself.
    std::condition_variable slots_changed_;
    std::unordered_map<std::string, std::shared_ptr<Slot>> running_;
    // A thread cannot join itself: an ending turn leaves its thread here.
    std::vector<std::thread> finished_;
    std::optional<Pace> pace_;
    bool shut_down_ = false;
};

}  // namespace uvra::agent
