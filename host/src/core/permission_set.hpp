#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/path_scope.hpp"

namespace uvra::core {

using Scope = std::variant<PathScope, ProgramScope>;

// Who is calling: the window's label and the origin of the document loaded
// in it when the call arrived.
struct Caller {
    std::string_view window_label;
    std::string_view origin;
};

struct Grant {
    const Scope* scope = nullptr;  // null: the operation has no scope of its own

    // The scope when it is of kind T, else null.
    template <class T>
    const T* scope_as() const {
        return scope ? std::get_if<T>(scope) : nullptr;
    }
};

// The compiled-in table of what the page may call. Consulted by the bridge
// before any command runs; anything without an entry is refused.
class PermissionSet {
public:
    // Parses the compiled-in permission document. `page_origin` is the
    // origin that "local" entries are granted to. Throws
    // std::invalid_argument naming the fault when the document is malformed.
    static PermissionSet from_json(std::string_view document, std::string_view page_origin);

    std::optional<Grant> grant_for(std::string_view operation, const Caller& caller) const;

    const Scope* scope(int number) const;

private:
    struct Rule {
        std::string window;
        std::string origin;
        std::optional<int> scope;
    };
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };

    std::unordered_map<std::string, std::vector<Rule>, StringHash, std::equal_to<>> rules_;
    std::vector<std::string> any_origin_operations_;
    std::string window_;
    std::map<int, Scope> scopes_;
};

}  // namespace uvra::core
