#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "core/command_router.hpp"
#include "platform/service.hpp"

namespace uvra::platform {

// Something a command handed the page by number (an open file) that lives
// until the page closes it with `resources.close`, or until the host ends.
class Resource {
public:
    virtual ~Resource() = default;
    // Finishes the resource's work (a file is made durable) and answers.
    virtual void close(core::Reply reply) = 0;
};

// The numbers the page holds, shared by the services that hand them out.
// Used on the main thread only, where every command starts.
class Resources {
public:
    using Id = std::uint32_t;

    Id add(std::shared_ptr<Resource> resource);
    std::shared_ptr<Resource> find(Id id) const;
    std::shared_ptr<Resource> take(Id id);

private:
    Id next_ = 1;
    std::unordered_map<Id, std::shared_ptr<Resource>> live_;
};

// `resources.close {rid}`.
std::unique_ptr<Service> make_resource_service(std::shared_ptr<Resources> resources);

}  // namespace uvra::platform
