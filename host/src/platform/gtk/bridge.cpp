#include "platform/gtk/bridge.hpp"

#include <gio/gio.h>

#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bridge_protocol.hpp"
#include "core/content_policy.hpp"
#include "platform/gtk/page_scheme.hpp"

namespace uvra::platform::gtk {
namespace {

constexpr const char* kHandlerName = "uvra";
constexpr gsize kMaxBodyBytes = 512u * 1024u * 1024u;

std::string dump(const nlohmann::json& value) {
    // Text from files or processes may hold invalid UTF-8; it is replaced
    // rather than failing the whole answer.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json as_json(core::Outcome& outcome) {
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&outcome.value)) {
        return nlohmann::json(*bytes);
    }
    return std::get<nlohmann::json>(std::move(outcome.value));
}

// A script reply and the context to build its value in, kept alive until
// the command answers, which may be long after the message arrived.
struct PendingScriptReply {
    WebKitScriptMessageReply* reply;
    GObjectPtr<JSCContext> context;

    PendingScriptReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(retain(c)) {}
    ~PendingScriptReply() { webkit_script_message_reply_unref(reply); }
    PendingScriptReply(const PendingScriptReply&) = delete;
    PendingScriptReply& operator=(const PendingScriptReply&) = delete;

    void answer(core::Outcome outcome) {
        if (!outcome.ok) {
            webkit_script_message_reply_return_error_message(reply, outcome.error.c_str());
            return;
        }
        const auto text = dump(as_json(outcome));
        auto value = adopt(jsc_value_new_from_json(context.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
    }
};

std::string percent_decode(std::string_view text, bool& ok) {
    std::string out;
    ok = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !g_ascii_isxdigit(text[i + 1]) || !g_ascii_isxdigit(text[i + 2])) {
            ok = false;
            return {};
        }
        out += static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 + g_ascii_xdigit_value(text[i + 2]));
        i += 2;
    }
    return out;
}

// `allowed_origin` may read the answer; empty: nobody may.
void respond_text(WebKitURISchemeRequest* request, guint status, const std::string& text,
                  const std::string& allowed_origin) {
    GBytesPtr body(g_bytes_new(text.data(), text.size()));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!allowed_origin.empty()) {
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", allowed_origin.c_str());
    }
    respond(request, status, "text/plain; charset=utf-8", body.get(), headers);
    soup_message_headers_unref(headers);
}

bool read_body(WebKitURISchemeRequest* request, std::vector<std::uint8_t>& body, std::string& error) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return true;
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        GError* raw_error = nullptr;
        const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, &raw_error);
        if (n < 0) {
            GErrorPtr owned(raw_error);
            error = std::string("reading the request failed: ") + owned->message;
            return false;
        }
        if (n == 0) return true;
        if (body.size() + static_cast<gsize>(n) > kMaxBodyBytes) {
            error = "the request body is too large";
            return false;
        }
        body.insert(body.end(), chunk, chunk + n);
    }
}

}  // namespace

Bridge::Bridge(const core::CommandRouter& router, std::string key, std::string window_label)
    : router_(router), key_(std::move(key)), window_label_(std::move(window_label)) {}

void Bridge::register_scheme(WebKitWebContext* web_context) {
    const std::string scheme(core::kBridgeScheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &Bridge::on_bytes_request, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void Bridge::attach(WebKitUserContentManager* content_manager, OriginSource origin) {
    origin_ = std::move(origin);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager, kHandlerName, nullptr);
    message_signal_ = SignalConnection(content_manager, "script-message-with-reply-received::uvra",
                                       G_CALLBACK(&Bridge::on_script_message), this);
}

gboolean Bridge::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self_pointer) {
    auto* self = static_cast<Bridge*>(self_pointer);
    auto pending = std::make_shared<PendingScriptReply>(reply, jsc_value_get_context(value));

    GCharPtr text(jsc_value_to_json(value, 0));
    const auto message = nlohmann::json::parse(text ? text.get() : "null", nullptr, false);
    if (message.is_discarded()) {
        pending->answer(core::Outcome::failure("malformed bridge message: not JSON"));
        return TRUE;
    }
    auto parsed = core::parse_bridge_message(message, self->key_);
    if (auto* fault = std::get_if<std::string>(&parsed)) {
        pending->answer(core::Outcome::failure(*fault));
        return TRUE;
    }
    auto& call = std::get<core::BridgeMessage>(parsed);
    const auto caller_origin = self->origin_ ? self->origin_() : std::string();
    const core::Caller caller{self->window_label_, caller_origin};
    core::Reply answer(call.operation, [pending](core::Outcome outcome) { pending->answer(std::move(outcome)); });
    self->router_.dispatch(call.operation, call.args, caller, std::move(answer));
    return TRUE;
}

void Bridge::on_bytes_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<Bridge*>(self)->handle_bytes_request(request);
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
    if (method != nullptr && std::string_view(method) == "OPTIONS") {
        GBytesPtr empty(g_bytes_new_static("", 0));
        SoupMessageHeaders* allow = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(allow, "Access-Control-Allow-Origin", origin.c_str());
        soup_message_headers_append(allow, "Access-Control-Allow-Methods", "POST");
        soup_message_headers_append(allow, "Access-Control-Allow-Headers", "Content-Type, X-Shell-Key, X-Shell-Args");
        respond(request, SOUP_STATUS_NO_CONTENT, "text/plain", empty.get(), allow);
        soup_message_headers_unref(allow);
        return;
    }
    if (method == nullptr || std::string_view(method) != "POST") {
        respond_text(request, SOUP_STATUS_METHOD_NOT_ALLOWED, "bridge requests must be POST", origin);
        return;
    }
    // Without the key the command must not run at all: CORS alone would
    // only hide the answer, not prevent the effect.
    const char* key = soup_message_headers_get_one(headers, "X-Shell-Key");
    if (key == nullptr || !core::constant_time_equals(key, key_)) {
        respond_text(request, SOUP_STATUS_FORBIDDEN, "bridge message refused: it did not come from the shell API",
                     origin);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    bool decoded = false;
    const auto operation = percent_decode(path != nullptr && path[0] == '/' ? path + 1 : "", decoded);
    if (!decoded || operation.empty() || operation.find('/') != std::string::npos) {
        respond_text(request, SOUP_STATUS_BAD_REQUEST, "malformed bridge message: no command name", origin);
        return;
    }
    nlohmann::json args = nlohmann::json::object();
    if (const char* encoded = soup_message_headers_get_one(headers, "X-Shell-Args")) {
        bool ok = false;
        args = nlohmann::json::parse(percent_decode(encoded, ok), nullptr, false);
        if (!ok || args.is_discarded() || !(args.is_object() || args.is_null())) {
            respond_text(request, SOUP_STATUS_BAD_REQUEST,
                         "invalid arguments for " + operation + ": the arguments must be an object", origin);
            return;
        }
    }
    std::vector<std::uint8_t> body;
    std::string error;
    if (!read_body(request, body, error)) {
        respond_text(request, SOUP_STATUS_BAD_REQUEST, error, origin);
        return;
    }
    const core::Caller caller{window_label_, origin};
    // Shared, because the reply's sink must be copyable.
    std::shared_ptr<WebKitURISchemeRequest> held(request, [](WebKitURISchemeRequest* r) { g_object_unref(r); });
    g_object_ref(request);
    core::Reply answer(operation, [held, origin](core::Outcome outcome) {
        if (!outcome.ok) {
            respond_text(held.get(), SOUP_STATUS_BAD_REQUEST, outcome.error, origin);
            return;
        }
        SoupMessageHeaders* allow = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(allow, "Access-Control-Allow-Origin", origin.c_str());
        if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&outcome.value)) {
            GBytesPtr data(g_bytes_new(bytes->data(), bytes->size()));
            respond(held.get(), SOUP_STATUS_OK, "application/octet-stream", data.get(), allow);
        } else {
            const auto text = dump(std::get<nlohmann::json>(outcome.value));
            GBytesPtr data(g_bytes_new(text.data(), text.size()));
            respond(held.get(), SOUP_STATUS_OK, "application/json; charset=utf-8", data.get(), allow);
        }
        soup_message_headers_unref(allow);
    });
    router_.dispatch(operation, args, caller, std::move(answer), body);
}

}  // namespace uvra::platform::gtk
