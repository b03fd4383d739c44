#include "api/events.hpp"

#include <memory>

#include "api/request_auth.hpp"
#include "events/event_hub.hpp"
#include "http/error.hpp"

namespace uvra::api {

namespace {

// One step of the library's write loop: false cuts the connection.
bool write_next(events::EventStream& stream, httplib::DataSink& sink) {
    events::Batch batch = stream.next();
    if (batch.ending == events::Ending::Drop) return false;
    for (const events::Frame& frame : batch.frames) {
        // A reader that has gone away, or stalled past the write timeout.
        if (!sink.write(frame->data(), frame->size())) return false;
    }
    if (batch.ending == events::Ending::Close) sink.done();
    return true;
}

void open_stream(const ApiContext& api, http::RequestContext& c, events::StreamKind kind) {
    const Caller caller = require_caller(api, c.request);
    events::StreamOwner owner{caller.identity.user_id, caller.identity.device_id, kind, {}};
    if (kind == events::StreamKind::Session) owner.conversation_id = c.request.get_param_value("sessionID");
    if (kind == events::StreamKind::Bridge) owner.platform = c.request.get_param_value("platform");

    std::shared_ptr<events::EventStream> stream = api.events.open(owner);
    if (!stream) throw http::HttpError(503, "连接数已达上限，请稍后重试");
    // A sign-out between the check above and open() found no stream to
    // end; the token is gone by then, so looking again closes that gap.
    if (!api.auth.authenticate(access_token(c.request))) throw http::HttpError(401, kNotSignedIn);

    c.response.set_header("Cache-Control", "no-cache");
    // Tells a buffering reverse proxy in front of the service to pass
    // events on as they come.
    c.response.set_header("X-Accel-Buffering", "no");
    // The stream leaves the hub when the library destroys the answer, and
    // with it this provider: however the connection ended.
    c.response.set_chunked_content_provider("text/event-stream", [stream](size_t /*offset*/, httplib::DataSink& sink) {
        return write_next(*stream, sink);
    });
}

}  // namespace

void register_event_routes(http::Router& router, const ApiContext& api) {
    router.get("/events", [api](http::RequestContext& c) { open_stream(api, c, events::StreamKind::Session); });
    router.get("/events/bridge", [api](http::RequestContext& c) { open_stream(api, c, events::StreamKind::Bridge); });
}

}  // namespace uvra::api
