#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace uvra::core {

// What changed below a watched folder since the last delivery, folded so a
// burst (a build, an unpacked archive, an editor's save dance) reaches the
// page once: each path once, with what last happened to it, in the order
// paths first changed.
class ChangeLog {
public:
    struct Event {
        std::string type;  // "create", "modify", "remove", or "rescan" when changes were lost
        std::vector<std::string> paths;
    };

    void add(const std::string& type, const std::string& path);
    bool empty() const { return order_.empty(); }
    // One event per type, in the order the types first appear among the
    // paths; the log is empty afterwards.
    std::vector<Event> take();

private:
    std::vector<std::string> order_;
    std::unordered_map<std::string, std::string> last_type_;
};

}  // namespace uvra::core
