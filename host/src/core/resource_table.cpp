/*
 * Numbers handles from 1 upward, never reusing one, each mapped to its release callback; close
 * removes the entry and then runs the callback.
 */
#include "core/resource_table.hpp"

#include <utility>

namespace uvra::core {

ResourceTable::Rid ResourceTable::add(std::function<void()> on_close) {
    const auto rid = next_++;
    open_.emplace(rid, std::move(on_close));
    return rid;
}

bool ResourceTable::close(Rid rid) {
    const auto found = open_.find(rid);
    if (found == open_.end()) return false;
    // The entry is erased before release runs, so a release that closes the same number again gets
    // false.
    auto release = std::move(found->second);
    open_.erase(found);
    if (release) release();
    return true;
}

}  // namespace uvra::core
