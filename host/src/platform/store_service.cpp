// Key-value store files in the app's data folder, for the page.

#include <map>
#include <memory>

#include "core/key_value_store.hpp"
#include "platform/services.hpp"

namespace uvra::platform {
namespace {

// Each loaded file is one KeyValueStore held in stores_ under the number the shared resource table
// gave it, and ids_by_name_ maps the file name back to that number. get, set and delete act on the
// in-memory data only; store.save is what writes the file.
class StoreService final : public Service {
public:
    StoreService(const AppPaths& paths, std::shared_ptr<core::Resources> resources)
        : folder_(paths.data), resources_(std::move(resources)) {}

    const char* name() const override { return "store"; }

    void register_commands(core::CommandRouter& router) override {
        using core::ArgType;
        router.add("store.load", {{"path", ArgType::String}}, [this](const core::Call& call, core::Reply& reply) {
            load(call.args.at("path").get<std::string>(), reply);
        });
        router.add("store.get", {{"rid", ArgType::Integer}, {"key", ArgType::String}},
                   [this](const core::Call& call, core::Reply& reply) {
                       // find has already rejected the call when it returns null, so the handlers
                       // only act on a store that exists.
                       if (auto* store = find(call, reply)) {
                           reply.resolve(store->get_answer(call.args.at("key").get_ref<const std::string&>()));
                       }
                   });
        router.add("store.set", {{"rid", ArgType::Integer}, {"key", ArgType::String}, {"value", ArgType::Any}},
                   [this](const core::Call& call, core::Reply& reply) {
                       if (auto* store = find(call, reply)) {
                           store->set(call.args.at("key").get<std::string>(), call.args.at("value"));
                           reply.resolve();
                       }
                   });
        router.add("store.delete", {{"rid", ArgType::Integer}, {"key", ArgType::String}},
                   [this](const core::Call& call, core::Reply& reply) {
                       if (auto* store = find(call, reply)) {
                           // The answer is whatever erase reports for the key.
                           reply.resolve(store->erase(call.args.at("key").get<std::string>()));
                       }
                   });
        router.add("store.save", {{"rid", ArgType::Integer}}, [this](const core::Call& call, core::Reply& reply) {
            if (auto* store = find(call, reply)) {
                // On a failed save the in-memory changes stay, so a later save can try again.
                if (const auto error = store->save()) {
                    reply.reject("store.save failed: " + *error);
                } else {
                    reply.resolve();
                }
            }
        });
    }

private:
    // One store per file until its handle is closed: a second load of the
    // same file sees the unsaved changes of the first, as one file should.
    // Closing drops unsaved changes; a later load reads the file again.
    void load(const std::string& path, core::Reply& reply) {
        // The name is checked before anything touches the data folder.
        if (!core::is_valid_store_name(path)) {
            reply.reject("store.load refused: \"" + path + "\" is not a store file name");
            return;
        }
        // For example, loading "settings.json" twice before closing returns the same rid both
        // times, with no second read of the file.
        if (const auto open = ids_by_name_.find(path); open != ids_by_name_.end()) {
            reply.resolve(open->second);
            return;
        }
        auto store = std::make_unique<core::KeyValueStore>();
        // Opened into a local first, so a failed open leaves both maps unchanged.
        if (const auto error = core::KeyValueStore::open(folder_ / path, *store)) {
            reply.reject("store.load failed: " + *error);
            return;
        }
        // This callback runs when the handle is closed and drops both map entries, which is what
        // lets a later load read the file again.
        const auto id = resources_->add([this, path] {
            stores_.erase(ids_by_name_.at(path));
            ids_by_name_.erase(path);
        });
        stores_.emplace(id, std::move(store));
        ids_by_name_.emplace(path, id);
        reply.resolve(id);
    }

    // An unknown rid is rejected with the operation's name, for example "store.get failed: no
    // store is open under 7".
    core::KeyValueStore* find(const core::Call& call, core::Reply& reply) {
        const auto id = call.args.at("rid").get<std::int64_t>();
        const auto found = stores_.find(id);
        if (found == stores_.end()) {
            reply.reject(std::string(call.operation) + " failed: no store is open under " + std::to_string(id));
            return nullptr;
        }
        return found->second.get();
    }

    std::filesystem::path folder_;
    // Kept in step with ids_by_name_: load adds to both and the close callback removes from both.
    std::map<std::int64_t, std::unique_ptr<core::KeyValueStore>> stores_;
    std::map<std::string, std::int64_t> ids_by_name_;
    std::shared_ptr<core::Resources> resources_;
};

}  // namespace

std::unique_ptr<Service> make_store_service(const AppPaths& paths, std::shared_ptr<core::Resources> resources) {
    return std::make_unique<StoreService>(paths, std::move(resources));
}

}  // namespace uvra::platform
