#pragma once

#include "agent/agent_runner.hpp"
#include "api/context.hpp"
#include "http/router.hpp"

namespace uvra::api {

// Talking to the agent in AI conversations the caller owns:
//   POST /conversations/{id}/chat {text, fileIds, replyTo} → {id} of the stored user message; announced as
//        `message-created`, then the turn runs (see agent/turn.hpp). 409 while a turn of the conversation runs.
//   POST /conversations/web-chat (multipart: `message`, `attachments`) → {sessionID} of a new AI conversation
//        titled after the message, whose first turn then runs
//   POST /conversations/{id}/stop → {ok}; the running turn ends with what it had, then `session-status` idle
//   GET  /provider/model → {context}
//   GET  /conversations/{id}/binding → [] (channels the conversation is bound to; none yet)
// With test hooks: POST /__test/agent/pace {chunkDelayMs, stepDelayMs} sets the pace of the next turns;
// an empty body goes back to each script's own.
void register_agent_chat_routes(http::Router& router, const ApiContext& api, agent::AgentRunner& agent,
                                bool test_hooks);

}  // namespace uvra::api
