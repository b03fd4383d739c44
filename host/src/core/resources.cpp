/*
 * Keeps live resources by number, counting from 1. find lends a resource and leaves it listed;
 * take removes it so the caller can close it. The callback overload wraps `on_close` in
 * ReleasedOnClose, whose close runs it and answers at once. end_document drops resources tied to
 * the document.
 */
#include "core/resources.hpp"

#include <cstdint>

namespace uvra::core {

namespace {

class ReleasedOnClose final : public Resource {
public:
    explicit ReleasedOnClose(std::function<void()> on_close) : on_close_(std::move(on_close)) {}
    // `discard` is ignored: there is no work to finish or abandon.
    void close(Reply reply, bool /*discard*/) override {
        on_close_();
        reply.resolve();
    }

private:
    std::function<void()> on_close_;
};

}  // namespace

Resources::Id Resources::add(std::shared_ptr<Resource> resource) {
    const Id id = next_++;
    live_.emplace(id, std::move(resource));
    return id;
}

Resources::Id Resources::add(std::function<void()> on_close) {
    return add(std::make_shared<ReleasedOnClose>(std::move(on_close)));
}

std::shared_ptr<Resource> Resources::find(std::int64_t id) const {
    // Numbers outside 1 to UINT32_MAX cannot have been handed out and are refused before
    // narrowing, which would wrap 2^32 + 1 to 1.
    if (id < 1 || id > static_cast<std::int64_t>(UINT32_MAX)) return nullptr;
    const auto found = live_.find(static_cast<Id>(id));
    return found == live_.end() ? nullptr : found->second;
}

std::shared_ptr<Resource> Resources::take(std::int64_t id) {
    if (id < 1 || id > static_cast<std::int64_t>(UINT32_MAX)) return nullptr;
    const auto found = live_.find(static_cast<Id>(id));
    if (found == live_.end()) return nullptr;
    // With the entry erased, a second take of the same number returns null.
    auto resource = std::move(found->second);
    live_.erase(found);
    return resource;
}

void Resources::end_document() {
    // Erasing only drops the table's reference; close is not called on these resources.
    std::erase_if(live_, [](const auto& entry) { return entry.second->ends_with_document(); });
}

}  // namespace uvra::core
