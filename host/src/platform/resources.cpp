/*
 * Keeps the table of numbered resources the page holds and serves resources.close over it. add
 * hands out the next number, find looks one up without removing it, and take removes it and hands
 * it back. The command takes the entry first, so the number is gone from the table before the
 * resource closes and answers.
 */
#include "platform/resources.hpp"

namespace uvra::platform {

Resources::Id Resources::add(std::shared_ptr<Resource> resource) {
    // Numbers start at 1 and grow with each add; a taken number is not given back to the counter.
    const Id id = next_++;
    live_.emplace(id, std::move(resource));
    return id;
}

std::shared_ptr<Resource> Resources::find(Id id) const {
    const auto found = live_.find(id);
    return found == live_.end() ? nullptr : found->second;
}

std::shared_ptr<Resource> Resources::take(Id id) {
    const auto found = live_.find(id);
    if (found == live_.end()) return nullptr;
    // Moved out before erase, so the table's reference becomes the caller's.
    auto resource = std::move(found->second);
    live_.erase(found);
    return resource;
}

namespace {

class ResourceService final : public Service {
public:
    explicit ResourceService(std::shared_ptr<Resources> resources) : resources_(std::move(resources)) {}

    const char* name() const override { return "resources"; }

    void register_commands(core::CommandRouter& router) override {
        router.add("resources.close", {{"rid", core::ArgType::Integer}}, [this](const core::Call& call, core::Reply& reply) {
            const auto rid = call.args.at("rid").get<std::int64_t>();
            // The range is checked before the narrowing cast: rid 0, -3 or 4294967296 is refused
            // without a lookup instead of wrapping to another id.
            auto resource = rid > 0 && rid <= UINT32_MAX ? resources_->take(static_cast<Resources::Id>(rid)) : nullptr;
            if (!resource) {
                reply.reject("resources.close failed: " + std::to_string(rid) + " is not an open resource");
                return;
            }
            resource->close(std::move(reply));
        });
    }

private:
    std::shared_ptr<Resources> resources_;
};

}  // namespace

std::unique_ptr<Service> make_resource_service(std::shared_ptr<Resources> resources) {
    return std::make_unique<ResourceService>(std::move(resources));
}

}  // namespace uvra::platform
