// resources.close: the page lets go of a handle another service gave it.

#include <memory>

#include "core/resources.hpp"
#include "platform/services.hpp"

namespace uvra::platform {
namespace {

class ResourceService final : public Service {
public:
    explicit ResourceService(std::shared_ptr<core::Resources> resources) : resources_(std::move(resources)) {}

    const char* name() const override { return "resources"; }

    void register_commands(core::CommandRouter& router) override {
        router.add("resources.close", {{"rid", core::ArgType::Integer}, {"discard", core::ArgType::Boolean, false}},
                   [this](const core::Call& call, core::Reply& reply) {
            const auto rid = call.args.at("rid").get<std::int64_t>();
            // take removes the entry before close runs, so a second close of the same rid is
            // rejected with the message below.
            auto resource = resources_->take(rid);
            if (!resource) {
                reply.reject("resources.close failed: no resource is open under " + std::to_string(rid));
                return;
            }
            // discard is optional and defaults to false; the reply is moved into the resource,
            // which answers the page itself.
            resource->close(std::move(reply), call.args.value("discard", false));
        });
    }

private:
    std::shared_ptr<core::Resources> resources_;
};

}  // namespace

std::unique_ptr<Service> make_resource_service(std::shared_ptr<core::Resources> resources) {
    return std::make_unique<ResourceService>(std::move(resources));
}

}  // namespace uvra::platform
