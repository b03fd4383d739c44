#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace uvra::core {

// Handles the page holds on host objects (an open store, …), numbered in
// one sequence for every service, so that closing a number closes exactly
// the object it was handed out for.
class ResourceTable {
public:
    using Rid = std::int64_t;

    // `on_close` releases the object when the page closes the handle.
    Rid add(std::function<void()> on_close);
    // Runs the handle's release once; false for a number not handed out or
    // already closed.
    bool close(Rid rid);

private:
    std::map<Rid, std::function<void()>> open_;
    Rid next_ = 1;
};

}  // namespace uvra::core
