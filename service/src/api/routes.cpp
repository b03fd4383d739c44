/*
 * Builds the service's router by registering each API area's routes in a fixed order, all sharing
 * one ApiContext. The context carries references to the database, the auth service and the event
 * hub. It also holds the data directory, the agent pointer, and route counters that exist only
 * when test hooks are on. Agent chat routes are added only when there is an agent. The test hook
 * routes are added only with test_hooks, so the /__test/ counter routes always find counters.
 */
#include "api/routes.hpp"

#include <memory>

#include "api/agent_chat.hpp"
#include "api/app_state.hpp"
#include "api/attachments.hpp"
#include "api/auth.hpp"
#include "api/context.hpp"
#include "api/conversation_test_hooks.hpp"
#include "api/conversations.hpp"
#include "api/documents.hpp"
#include "api/events.hpp"
#include "api/health.hpp"
#include "api/message_actions.hpp"
#include "api/messages.hpp"
#include "api/people.hpp"
#include "api/sync_status.hpp"
#include "api/test_hooks.hpp"
#include "api/workspace_files.hpp"
#include "api/workspace_preview.hpp"
#include "api/workspace_search.hpp"
#include "api/workspace_serve.hpp"
#include "api/workspace_upload.hpp"

namespace uvra::api {

http::Router make_router(store::Database& database, auth::AuthService& auth, events::EventHub& events,
                         RouteOptions options) {
    // Handlers keep their own copy: references to what outlives the router,
    // and a shared hold on the counters.
    const ApiContext api{database, auth, events, options.test_hooks ? std::make_shared<RouteCounters>() : nullptr,
                         options.data_dir, options.agent};
    http::Router router;
    // Health routes get only the database, not the shared context.
    register_health_routes(router, database);
    register_auth_routes(router, api);
    register_app_state_routes(router, api);
    register_event_routes(router, api);
    register_conversation_routes(router, api);
    register_message_routes(router, api);
    register_message_action_routes(router, api);
    register_attachment_routes(router, api);
    register_people_routes(router, api);
    register_workspace_file_routes(router, api);
    register_workspace_upload_routes(router, api);
    register_workspace_serve_routes(router, api);
    register_workspace_search_routes(router, api);
    register_sync_status_routes(router, api);
    register_document_routes(router, api);
    // One converter instance is handed to the preview routes, working below
    // data_dir/tmp/spreadsheets and caching results below data_dir/cache/spreadsheet-pdf.
    register_workspace_preview_routes(router, api,
                                      std::make_shared<preview::SpreadsheetConverter>(preview::ConverterOptions{
                                          .work_dir = options.data_dir / "tmp" / "spreadsheets",
                                          .cache_dir = options.data_dir / "cache" / "spreadsheet-pdf",
                                      }));
    // The agent pointer is dereferenced only after this null check.
    if (options.agent != nullptr) register_agent_chat_routes(router, api, *options.agent, options.test_hooks);
    if (options.test_hooks) {
        register_test_hook_routes(router, api);
        register_conversation_test_hooks(router, api);
    }
    return router;
}

}  // namespace uvra::api
