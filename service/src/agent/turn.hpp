#pragma once

#include <filesystem>
#include <string>

#include "agent/script.hpp"
#include "agent/stop_signal.hpp"
#include "auth/clock.hpp"
#include "events/event_hub.hpp"
#include "store/database.hpp"

namespace uvra::agent {

struct TurnServices {
    store::Database& database;
    events::EventHub& events;
    const auth::Clock& clock;
};

struct TurnInput {
    std::string conversation_id;
    std::string user_message_id;
    std::string text;
    std::filesystem::path workspace;
    Script script;
};

// Runs one scripted turn to its end, storing every assistant message and
// part and announcing them to the conversation's owner: `session-status`
// busy, step messages (reasoning and tool parts, finish "tool-calls"), the
// answer (finish "stop" or "error"), `suggestion-ready`, `session-status`
// idle. A stop request ends it early: the message being written completes
// with finish "stop" and what it had.
void run_turn(const TurnServices& services, const TurnInput& input, StopSignal& stop);

}  // namespace uvra::agent
