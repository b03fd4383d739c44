#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "core/command_router.hpp"

namespace uvra::core {

// Something a command handed the page by number (an open file, a store)
// that lives until the page closes it with `resources.close`, or until the
// host ends.
class Resource {
public:
    virtual ~Resource() = default;
    // Finishes the resource's work (a file is made durable) and answers;
    // `discard` lets go of the work instead (a file half written).
    virtual void close(Reply reply, bool discard) = 0;
    // Whether the resource is the document's that made it, and ends when
    // another document replaces it (nothing could close it any more).
    virtual bool ends_with_document() const { return false; }
};

// The numbers the page holds, one numbering shared by the services that
// hand them out, so closing a number closes exactly what it was given for.
// Used on the main thread only, where every command starts.
class Resources {
public:
    using Id = std::uint32_t;

    Id add(std::shared_ptr<Resource> resource);
    // A resource that only needs letting go of: `on_close` runs when the
    // page closes it, and the close answers at once.
    Id add(std::function<void()> on_close);
    // By the number the page sent: null for one never handed out or closed.
    std::shared_ptr<Resource> find(std::int64_t id) const;
    std::shared_ptr<Resource> take(std::int64_t id);
    // Lets go of what ends with its document (see Resource).
    void end_document();

private:
    Id next_ = 1;
    std::unordered_map<Id, std::shared_ptr<Resource>> live_;
};

}  // namespace uvra::core
