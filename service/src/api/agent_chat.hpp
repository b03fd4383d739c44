#pragma once

#include "agent/agent_runner.hpp"
#include "api/context.hpp"
#include "http/router.hpp"

namespace uvra::api {

// Talking to the agent in AI conversations the caller owns:
//   POST /conversations/{id}/chat {text, fileIds, replyTo} → {id} of the stored user message; announced as
//        `message-created`, then the turn runs (see agent/turn.hpp). 409 while a turn of the conversation runs.
//        An untitled session takes its title from the message (api/session_title.hpp); its turn announces it.
//        `fileIds` are attachments the caller uploaded into this conversation (api/attachments.hpp), stored as
//        the message's `file` parts; text may be empty when files are sent.
//   POST /conversations/web-chat (multipart: `message`, one `attachments` field per file, each at most 20 MiB)
//        → {sessionID} of a new AI conversation titled after the message, holding the files as attachments of
//        its first message, whose first turn then runs and announces the title
//   POST /conversations/{id}/stop → {ok}; the running turn ends with what it had, then `session-status` idle
//   GET  /provider/model → {context}
//   GET  /conversations/{id}/binding → [{channel}] (the channels that manage the conversation)
//   GET  /config/input-hints → [text] (example requests shown over an empty input)
// With test hooks: POST /__test/agent/pace {chunkDelayMs, stepDelayMs} sets the pace of the next turns;
// an empty body goes back to each script's own.
void register_agent_chat_routes(http::Router& router, const ApiContext& api, agent::AgentRunner& agent,
                                bool test_hooks);

}  // namespace uvra::api
