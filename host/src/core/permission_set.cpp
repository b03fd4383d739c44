/*
 * Builds a PermissionSet from its JSON document and answers whether a call is granted. from_json
 * reads "window", then the numbered "scopes" into path or program variants, then rules: "local"
 * ones for the page origin, optional "remote" ones for one origin, and an optional "any_origin"
 * list. Scopes are parsed before any rule so every scope number a rule names can be checked. Any
 * fault throws std::invalid_argument prefixed "permission set: ". grant_for checks the window
 * label, then the any-origin list, then the first rule for the caller's origin.
 */
#include "core/permission_set.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

#include "core/origin.hpp"

namespace uvra::core {
namespace {

using nlohmann::json;

[[noreturn]] void fail(const std::string& what) { throw std::invalid_argument("permission set: " + what); }

const json& member(const json& object, const char* name) {
    // A value that is not an object is also reported as missing the member.
    if (!object.is_object() || !object.contains(name)) fail(std::string("missing \"") + name + "\"");
    return object.at(name);
}

std::vector<std::string> string_list(const json& value, const std::string& what) {
    if (!value.is_array()) fail(what + " must be a list");
    std::vector<std::string> out;
    for (const auto& item : value) {
        // Empty strings are refused along with non-strings.
        if (!item.is_string() || item.get_ref<const std::string&>().empty()) fail(what + " must hold names");
        out.push_back(item.get<std::string>());
    }
    return out;
}

Scope parse_scope(const json& value, const std::string& number) {
    // "path" is tested first, so an entry holding both keys is a path scope.
    if (value.contains("path")) {
        const auto& path = value.at("path");
        PathScope scope;
        scope.allow = string_list(member(path, "allow"), "scope " + number + " allow");
        // "allow" is required, "deny" optional.
        if (path.contains("deny")) scope.deny = string_list(path.at("deny"), "scope " + number + " deny");
        return scope;
    }
    if (value.contains("program")) {
        ProgramScope scope;
        for (const auto& entry : value.at("program")) {
            const auto& name = member(entry, "name");
            const auto& sidecar = member(entry, "sidecar");
            const auto& args = member(entry, "args");
            if (!name.is_string() || !sidecar.is_boolean() || !args.is_boolean()) {
                fail("scope " + number + " has a malformed program entry");
            }
            scope.programs.push_back({name.get<std::string>(), sidecar.get<bool>(), args.get<bool>()});
        }
        // An empty program list is refused.
        if (scope.programs.empty()) fail("scope " + number + " names no program");
        return scope;
    }
    fail("scope " + number + " is neither a path nor a program scope");
}

}  // namespace

PermissionSet PermissionSet::from_json(std::string_view document, std::string_view page_origin) {
    json root;
    try {
        root = json::parse(document);
    } catch (const json::parse_error& error) {
        fail(std::string("not valid JSON: ") + error.what());
    }
    PermissionSet set;
    const auto& window = member(root, "window");
    if (!window.is_string() || window.get_ref<const std::string&>().empty()) fail("\"window\" must be a label");
    set.window_ = window.get<std::string>();

    for (const auto& [number, value] : member(root, "scopes").items()) {
        int parsed = 0;
        try {
            std::size_t used = 0;
            // The number arrives as an object key. "3" is accepted; "3a" stops after one character
            // and is refused; "0" and "-2" fail the sign test. A number too large for int throws
            // out_of_range, also caught here.
            parsed = std::stoi(number, &used);
            if (used != number.size() || parsed <= 0) throw std::invalid_argument(number);
        } catch (const std::exception&) {
            fail("scope number \"" + number + "\" is not a positive integer");
        }
        // Keys such as "1" and "01" both give 1; emplace keeps the first and ignores the second.
        set.scopes_.emplace(parsed, parse_scope(value, number));
    }

    const auto add_rule = [&](const std::string& operation, const std::string& origin, std::optional<int> scope) {
        // An operation must name its service before a dot, as in "fs.read".
        if (operation.find('.') == std::string::npos) fail("operation \"" + operation + "\" lacks its service");
        if (scope && !set.scopes_.contains(*scope)) {
            fail("operation \"" + operation + "\" refers to the missing scope " + std::to_string(*scope));
        }
        // Rules are appended per operation, so a local and a remote rule for one operation both
        // stay.
        set.rules_[operation].push_back({set.window_, origin, scope});
    };

    for (const auto& [operation, scope] : member(root, "local").items()) {
        if (scope.is_null()) {
            add_rule(operation, std::string(page_origin), std::nullopt);
        } else if (scope.is_number_integer()) {
            add_rule(operation, std::string(page_origin), scope.get<int>());
        } else {
            fail("scope of \"" + operation + "\" must be a number or null");
        }
    }

    if (root.contains("remote")) {
        const auto& remote = root.at("remote");
        const auto& origin_text = member(remote, "origin");
        if (!origin_text.is_string()) fail("remote origin must be text");
        // Rules store what origin_of returns, not the text as written.
        const auto origin = origin_of(origin_text.get<std::string>());
        if (!origin) fail("remote origin is not an origin");
        for (const auto& operation : string_list(member(remote, "operations"), "remote operations")) {
            add_rule(operation, *origin, std::nullopt);
        }
    }

    if (root.contains("any_origin")) {
        set.any_origin_operations_ = string_list(root.at("any_origin"), "any_origin");
    }
    return set;
}

std::optional<Grant> PermissionSet::grant_for(std::string_view operation, const Caller& caller) const {
    // A wrong window is refused before anything else, any-origin operations included.
    if (caller.window_label != window_) return std::nullopt;
    if (std::find(any_origin_operations_.begin(), any_origin_operations_.end(), operation) !=
        any_origin_operations_.end()) {
        // Any-origin operations are granted with no scope.
        return Grant{};
    }
    const auto found = rules_.find(operation);
    if (found == rules_.end()) return std::nullopt;
    for (const auto& rule : found->second) {
        // The first rule with the caller's origin decides; later ones for that origin are never
        // reached.
        if (rule.origin != caller.origin) continue;
        // add_rule checked that the number exists, so this pointer is not null.
        return Grant{rule.scope ? scope(*rule.scope) : nullptr};
    }
    return std::nullopt;
}

const Scope* PermissionSet::scope(int number) const {
    const auto found = scopes_.find(number);
    // The pointer stays valid while the set lives: std::map nodes do not move.
    return found == scopes_.end() ? nullptr : &found->second;
}

}  // namespace uvra::core
