#pragma once

#include <filesystem>
#include <functional>
#include <optional>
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
    // A title the session was just given, announced as `session.title-updated`.
    std::optional<std::string> new_title;
};

// The error of a turn the service ended unfinished: stopped under it, or
// cut off by a crash and ended at the next start.
inline constexpr const char* kInterrupted = "interrupted";

// Runs one scripted turn to its end, storing every assistant message and
// part and announcing them to the conversation's owner: `session-status`
// busy, step messages (reasoning and tool parts, finish "tool-calls"), the
// answer (finish "stop" or "error"), `suggestion-ready`, `session-status`
// idle. A new title of the session is announced (`session.title-updated`
// {sessionID, title}) with the turn's first message, or before idle when
// none came: by then a page that created the session with this message
// knows its id. A stop request ends it early: the message being written
// completes with what it had (a turn stopped between two messages gets an
// empty one), with finish "stop" when its owner stopped it (or deleted the
// session), and with finish "error" and the error kInterrupted when the
// service is stopping; its unfinished tool calls fail alike.
// `ended` frees the conversation for its next turn; it runs under the
// database lock together with the idle status, so whoever hears that status
// may start the next turn at once, and that turn's own status comes after.
void run_turn(const TurnServices& services, const TurnInput& input, StopSignal& stop,
              const std::function<void()>& ended);

// Ends what a previous run left open, before any turn runs: every assistant
// message still being written gets finish "error" with the error
// kInterrupted (its unfinished tool calls too), a turn cut off with no
// message open gets such an answer of its own, and every conversation
// becomes idle. Nothing is announced: no stream is open yet, and pages read
// it with the history.
void end_interrupted_turns(store::Database& database, const auth::Clock& clock);

}  // namespace uvra::agent
