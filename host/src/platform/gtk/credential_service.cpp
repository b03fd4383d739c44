// Credentials in the desktop's Secret Service keyring. Values never touch a
// plain file or a log; the keyring being absent or locked is an error the
// page hears about (and treats as "nothing remembered").

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/services.hpp"

namespace uvra::platform::gtk {
namespace {

// Names that are empty or longer than this are refused before any keyring call; the message in
// check_name repeats the number.
constexpr std::size_t kMaxNameLength = 256;

// Overwrites text that held a secret before its memory is released.
void wipe(std::string& text) {
    // The writes go through a volatile pointer so the zeroing is not dropped as a dead store
    // before clear.
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

// Lets Attributes release the table, whose keys and values were made with g_strdup and are freed
// with g_free.
struct HashTableUnref {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// A pending keyring call: the reply and what the callback needs, freed by
// the callback that finishes the call.
struct Pending {
    // Moved out of the command handler; the callback settles it exactly once.
    core::Reply reply;
    // Prefixes every rejection message, for example "credentials.get failed: ...".
    std::string operation;
};

std::string error_text(GError* error) {
    return error != nullptr && error->message != nullptr ? error->message : "the keyring did not answer";
}

class CredentialService final : public Service {
public:
    // The schema name is the identifier plus ".Credential".
    explicit CredentialService(std::string_view identifier)
        : identifier_(identifier), schema_name_(std::string(identifier) + ".Credential") {
        schema_.name = schema_name_.c_str();
        // The schema name is matched too, so an entry of another program
        // that happens to use the same attribute values is never returned.
        schema_.flags = SECRET_SCHEMA_NONE;
        // Two string attributes, ended by the null-named entry that libsecret expects at the end
        // of the list.
        schema_.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema_.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema_.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    }

    const char* name() const override { return "credentials"; }

    void register_commands(core::CommandRouter& router) override {
        using core::ArgType;
        // Each command checks the name, builds the attributes and hands a heap Pending to the
        // asynchronous call; the matching static callback adopts and frees it.
        router.add("credentials.get", {{"name", ArgType::String}}, [this](const core::Call& call, core::Reply& reply) {
            const auto& entry = call.args.at("name").get_ref<const std::string&>();
            if (!check_name(entry, "credentials.get", reply)) return;
            auto attributes = attributes_for(entry);
            secret_password_lookupv(&schema_, attributes.get(), nullptr, &CredentialService::on_lookup,
                                    new Pending{std::move(reply), "credentials.get"});
        });
        router.add("credentials.set", {{"name", ArgType::String}, {"value", ArgType::Any}},
                   [this](const core::Call& call, core::Reply& reply) {
                       const auto& entry = call.args.at("name").get_ref<const std::string&>();
                       if (!check_name(entry, "credentials.set", reply)) return;
                       auto attributes = attributes_for(entry);
                       // A value of any JSON type is stored as its serialized text, and on_lookup
                       // parses it back: {"token":"x"} is kept as that text and returns as the
                       // same object.
                       std::string text = call.args.at("value").dump();
                       // The label shown in keyring tools is the identifier, ": " and the entry
                       // name.
                       const std::string label = identifier_ + ": " + entry;
                       secret_password_storev(&schema_, attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                              text.c_str(), nullptr, &CredentialService::on_stored,
                                              new Pending{std::move(reply), "credentials.set"});
                       // The local copy of the serialized value is zeroed once the store call has
                       // been made.
                       wipe(text);
                   });
        router.add("credentials.delete", {{"name", ArgType::String}},
                   [this](const core::Call& call, core::Reply& reply) {
                       const auto& entry = call.args.at("name").get_ref<const std::string&>();
                       if (!check_name(entry, "credentials.delete", reply)) return;
                       auto attributes = attributes_for(entry);
                       secret_password_clearv(&schema_, attributes.get(), nullptr, &CredentialService::on_cleared,
                                              new Pending{std::move(reply), "credentials.delete"});
                   });
    }

private:
    static bool check_name(const std::string& entry, const char* operation, core::Reply& reply) {
        if (entry.empty() || entry.size() > kMaxNameLength) {
            reply.reject(std::string(operation) + " refused: the entry name must be 1 to 256 characters");
            return false;
        }
        return true;
    }

    // service is the program's identifier and account is the entry name; together with the schema
    // name they select one entry.
    Attributes attributes_for(const std::string& entry) const {
        Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
        g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(identifier_.c_str()));
        g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(entry.c_str()));
        return attributes;
    }

    static void on_lookup(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* raw_error = nullptr;
        gchar* secret = secret_password_lookup_finish(result, &raw_error);
        GErrorPtr error(raw_error);
        if (error) {
            pending->reply.reject(pending->operation + " failed: " + error_text(error.get()));
            return;
        }
        // No error and no secret means nothing is stored under this name, which is answered with
        // null rather than a rejection.
        if (secret == nullptr) {
            pending->reply.resolve(nullptr);
            return;
        }
        std::string text(secret);
        secret_password_free(secret);
        // Parsing without exceptions: text that is not JSON becomes a discarded value, which is
        // rejected as damaged.
        auto value = nlohmann::json::parse(text, nullptr, false);
        wipe(text);
        if (value.is_discarded()) {
            pending->reply.reject(pending->operation + " failed: the stored entry is damaged");
            return;
        }
        pending->reply.resolve(std::move(value));
    }

    static void on_stored(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* raw_error = nullptr;
        const gboolean stored = secret_password_store_finish(result, &raw_error);
        GErrorPtr error(raw_error);
        // Rejected on either signal; when false comes with no GError, error_text supplies the
        // fallback message.
        if (!stored || error) {
            pending->reply.reject(pending->operation + " failed: " + error_text(error.get()));
            return;
        }
        pending->reply.resolve();
    }

    static void on_cleared(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* raw_error = nullptr;
        secret_password_clear_finish(result, &raw_error);  // false only means "nothing was there"
        GErrorPtr error(raw_error);
        if (error) {
            pending->reply.reject(pending->operation + " failed: " + error_text(error.get()));
            return;
        }
        pending->reply.resolve();
    }

    std::string identifier_;
    std::string schema_name_;
    SecretSchema schema_{};
};

}  // namespace
}  // namespace uvra::platform::gtk

namespace uvra::platform {

// The page-facing "credentials" service; the identifier goes into both the schema name and the
// service attribute.
std::unique_ptr<Service> make_credential_service(std::string_view identifier) {
    return std::make_unique<gtk::CredentialService>(identifier);
}

}  // namespace uvra::platform
