/*
 * Connects the page's two ways of calling the host to the command router. Script messages come
 * through the "uvra" handler with a reply object, are parsed with the caller keys, and are
 * answered through a shared PendingScriptReply once the router's Reply sink fires. Byte requests
 * come through the bridge URI scheme. They must be POST, and their X-Shell-Key must map to their
 * Origin before the body is read and the call is dispatched. Every entry point from WebKit catches
 * exceptions and turns them into an error answer.
 */
#include "platform/gtk/bridge.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bridge_protocol.hpp"
#include "core/content_policy.hpp"
#include "platform/gtk/page_scheme.hpp"

namespace uvra::platform::gtk {
namespace {

// Must match the detail of the signal name "script-message-with-reply-received::uvra" connected in
// attach.
constexpr const char* kHandlerName = "uvra";
// A cap of 536,870,912 bytes, checked against both the announced length and the bytes actually
// read.
constexpr gsize kMaxBodyBytes = 512u * 1024u * 1024u;

// The dump is compact, with no indentation, and ensure_ascii is off, so non-ASCII text stays
// UTF-8.
std::string dump(const nlohmann::json& value) {
    // Text from files or processes may hold invalid UTF-8; it is replaced
    // rather than failing the whole answer.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Error texts may carry file names in any encoding; the page gets UTF-8.
std::string valid_utf8(const std::string& text) {
    // g_utf8_make_valid replaces invalid sequences with U+FFFD; a null result gives empty text.
    GCharPtr valid(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
    return valid ? std::string(valid.get()) : std::string();
}

// On the script path, bytes become a JSON array of numbers, so {1, 2} is sent as [1,2]; the JSON
// alternative is moved out, which leaves the outcome spent.
nlohmann::json as_json(core::Outcome& outcome) {
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&outcome.value)) {
        return nlohmann::json(*bytes);
    }
    return std::get<nlohmann::json>(std::move(outcome.value));
}

// A script reply and the context to build its value in, kept alive until
// the command answers, which may be long after the message arrived.
class PendingScriptReply {
public:
    // Takes its own references on the reply and the JavaScript context, since WebKit holds them
    // only for the signal.
    PendingScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}
    ~PendingScriptReply() { webkit_script_message_reply_unref(reply_); }
    PendingScriptReply(const PendingScriptReply&) = delete;
    PendingScriptReply& operator=(const PendingScriptReply&) = delete;

    // An error outcome, a value the page context cannot build, and any exception all end in an
    // error message, so the reply is always answered.
    void answer(core::Outcome outcome) noexcept {
        try {
            if (!outcome.ok) {
                fail(outcome.error);
                return;
            }
            const auto text = dump(as_json(outcome));
            // The value is built in the page's own context from the JSON text.
            auto value = adopt(jsc_value_new_from_json(context_.get(), text.c_str()));
            if (!value) {
                fail("the answer could not be handed to the page");
                return;
            }
            webkit_script_message_reply_return_value(reply_, value.get());
        } catch (const std::exception& error) {
            fail(std::string("the answer could not be sent: ") + error.what());
        }
    }

private:
    // If building the message throws, a second attempt sends fixed text that needs no allocation.
    void fail(const std::string& message) noexcept {
        try {
            webkit_script_message_reply_return_error_message(reply_, valid_utf8(message).c_str());
        } catch (...) {
            webkit_script_message_reply_return_error_message(reply_, "the answer could not be sent");
        }
    }

    WebKitScriptMessageReply* reply_;
    GObjectPtr<JSCContext> context_;
};

void respond_text(WebKitURISchemeRequest* request, guint status, const std::string& text,
                  const std::string& allowed_origin) {
    const auto valid = valid_utf8(text);
    GBytesPtr body(g_bytes_new(valid.data(), valid.size()));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // An empty origin adds no CORS header, so the page cannot read that refusal.
    if (!allowed_origin.empty()) {
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", allowed_origin.c_str());
    }
    respond(request, status, "text/plain; charset=utf-8", body.get(), headers);
    soup_message_headers_unref(headers);
}

// The request body is an in-memory stream; its announced length lets the
// buffer be sized once instead of growing while the UI thread copies.
bool read_body(WebKitURISchemeRequest* request, SoupMessageHeaders* headers, std::vector<std::uint8_t>& body,
               std::string& error) {
    auto stream = adopt(webkit_uri_scheme_request_get_http_body(request));
    // A request without a body stream leaves the body empty, which is accepted.
    if (!stream) return true;
    const goffset announced = headers != nullptr ? soup_message_headers_get_content_length(headers) : 0;
    // An oversized announced length is refused before any byte is read.
    if (announced > static_cast<goffset>(kMaxBodyBytes)) {
        error = "the request body is too large";
        return false;
    }
    // The announced length is only a hint; each read is still checked against the cap below, since
    // the stream may hold more bytes than announced.
    if (announced > 0) body.reserve(static_cast<std::size_t>(announced));
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        GError* raw_error = nullptr;
        const gssize n = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, &raw_error);
        if (n < 0) {
            GErrorPtr owned(raw_error);
            error = std::string("reading the request failed: ") + (owned ? owned->message : "unknown error");
            return false;
        }
        // A read of zero bytes marks the end of the stream.
        if (n == 0) return true;
        // For example, with 536,870,000 bytes already read, a 64 KiB chunk would pass the cap, so
        // the request is refused.
        if (body.size() + static_cast<gsize>(n) > kMaxBodyBytes) {
            error = "the request body is too large";
            return false;
        }
        body.insert(body.end(), chunk, chunk + n);
    }
}

void log_failure(const char* where, const char* what) { std::fprintf(stderr, "[Host] %s failed: %s\n", where, what); }

}  // namespace

Bridge::Bridge(const core::CommandRouter& router, core::CallerKeys keys) : router_(router), keys_(std::move(keys)) {}

void Bridge::register_scheme(WebKitWebContext* web_context) {
    const std::string scheme(core::kBridgeScheme);
    // The Bridge is passed as user data with no destroy notify, so it must outlive the web
    // context's use of the scheme.
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &Bridge::on_bytes_request, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context);
    // Marked secure and CORS-enabled so that pages can fetch from it and the
    // Access-Control-Allow-Origin header is honoured.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void Bridge::attach(WebKitUserContentManager* content_manager, std::string window_label) {
    window_label_ = std::move(window_label);
    // A null world name registers the handler in the default script world.
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager, kHandlerName, nullptr);
    message_signal_ = SignalConnection(content_manager, "script-message-with-reply-received::uvra",
                                       G_CALLBACK(&Bridge::on_script_message), this);
}

// Returning TRUE tells WebKit this handler has taken the reply and will answer it.
gboolean Bridge::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) {
    // Nothing may unwind into WebKit's C frames.
    try {
        static_cast<Bridge*>(self)->handle_script_message(value, reply);
    } catch (const std::exception& error) {
        log_failure("a bridge message", error.what());
        webkit_script_message_reply_return_error_message(reply, "the host could not handle the message");
    }
    return TRUE;
}

void Bridge::handle_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Created first, so that every early return below answers through the same object.
    auto pending = std::make_shared<PendingScriptReply>(reply, jsc_value_get_context(value));
    GCharPtr text(jsc_value_to_json(value, 0));
    // Parsing does not throw; invalid text comes back discarded, and a null conversion parses as
    // JSON null, which parse_bridge_message then judges.
    const auto message = nlohmann::json::parse(text ? text.get() : "null", nullptr, false);
    if (message.is_discarded()) {
        pending->answer(core::Outcome::failure("malformed bridge message: not JSON"));
        return;
    }
    // Gives either a fault text or the calling origin together with the call, with the caller keys
    // used to check the message.
    auto parsed = core::parse_bridge_message(message, keys_);
    if (auto* fault = std::get_if<std::string>(&parsed)) {
        pending->answer(core::Outcome::failure(*fault));
        return;
    }
    auto& [origin, call] = std::get<core::ScriptMessage>(parsed);
    // The sink holds the shared PendingScriptReply, so the reply stays alive however late the
    // router answers.
    core::Reply answer(call.operation, [pending](core::Outcome outcome) { pending->answer(std::move(outcome)); });
    // The caller pairs this window's label with the origin taken from the message.
    router_.dispatch(call.operation, call.args, core::Caller{window_label_, origin}, std::move(answer));
}

void Bridge::on_bytes_request(WebKitURISchemeRequest* request, gpointer self) {
    try {
        static_cast<Bridge*>(self)->handle_bytes_request(request);
    } catch (const std::exception& error) {
        log_failure("a bridge request", error.what());
        GErrorPtr failure(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the host could not handle the request"));
        webkit_uri_scheme_request_finish_error(request, failure.get());
    }
}

void Bridge::handle_bytes_request(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin_header = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    // The request's origin is the caller the permission set judges; only
    // that origin may read the answer. A request without one did not come
    // from a document and is refused outright.
    if (origin_header == nullptr || *origin_header == '\0' || std::string_view(origin_header) == "null") {
        respond_text(request, SOUP_STATUS_FORBIDDEN, "bridge request refused: no origin", {});
        return;
    }
    const std::string origin(origin_header);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // Any other method, such as GET, is refused with 405, but the origin may still read why.
    if (method == nullptr || std::string_view(method) != "POST") {
        respond_text(request, SOUP_STATUS_METHOD_NOT_ALLOWED, "bridge requests must be POST", origin);
        return;
    }
    // Without the key the command must not run at all: CORS alone would
    // only hide the answer, not prevent the effect. A document holds only
    // its own origin's key, so the key must be the Origin's.
    const char* key = soup_message_headers_get_one(headers, "X-Shell-Key");
    // origin_for maps the key back to the origin it was issued to, so a key issued to one origin
    // but sent from another gets 403 before any command runs.
    if (key == nullptr || keys_.origin_for(key) != origin) {
        respond_text(request, SOUP_STATUS_FORBIDDEN, "bridge message refused: it did not come from the shell API",
                     origin);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A missing path becomes empty text, and a missing X-Shell-Args header is passed as null;
    // parse_byte_request decides whether either is acceptable.
    auto parsed = core::parse_byte_request(path != nullptr ? path : "", soup_message_headers_get_one(headers, "X-Shell-Args"));
    if (auto* fault = std::get_if<std::string>(&parsed)) {
        respond_text(request, SOUP_STATUS_BAD_REQUEST, *fault, origin);
        return;
    }
    auto& call = std::get<core::BridgeMessage>(parsed);
    std::vector<std::uint8_t> body;
    std::string error;
    // The body is read only after the key and the arguments pass, so refused requests are never
    // buffered.
    if (!read_body(request, headers, body, error)) {
        respond_text(request, SOUP_STATUS_BAD_REQUEST, error, origin);
        return;
    }
    // Shared, because the reply's sink must be copyable; the reference is
    // taken before anything that could throw.
    auto held = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(retain(request));
    core::Reply answer(call.operation, [held, origin](core::Outcome outcome) {
        try {
            if (!outcome.ok) {
                // A failed command is answered with 400 and its error text, which the origin may
                // read.
                respond_text(held->get(), SOUP_STATUS_BAD_REQUEST, outcome.error, origin);
                return;
            }
            SoupMessageHeaders* allow = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(allow, "Access-Control-Allow-Origin", origin.c_str());
            // Byte results go out raw as octet-stream, and any other result as compact JSON.
            if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&outcome.value)) {
                GBytesPtr data(g_bytes_new(bytes->data(), bytes->size()));
                respond(held->get(), SOUP_STATUS_OK, "application/octet-stream", data.get(), allow);
            } else {
                const auto text = dump(std::get<nlohmann::json>(outcome.value));
                GBytesPtr data(g_bytes_new(text.data(), text.size()));
                respond(held->get(), SOUP_STATUS_OK, "application/json; charset=utf-8", data.get(), allow);
            }
            soup_message_headers_unref(allow);
        } catch (const std::exception& failure) {
            log_failure("answering a bridge request", failure.what());
            GErrorPtr gerror(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the answer could not be sent"));
            webkit_uri_scheme_request_finish_error(held->get(), gerror.get());
        }
    });
    // The body travels alongside the parsed arguments; the router may answer later, through the
    // sink that holds the request.
    router_.dispatch(call.operation, call.args, core::Caller{window_label_, origin}, std::move(answer), body);
}

}  // namespace uvra::platform::gtk
