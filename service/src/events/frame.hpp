#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace uvra::events {

// One server-sent event exactly as it goes on the wire. Shared, because one
// published event is queued on every stream of its addressee.
using Frame = std::shared_ptr<const std::string>;

// A name the wire can carry: non-empty, no control characters (a line break
// would end the `event:` field and let the rest pose as fields of its own).
bool is_valid_event_name(std::string_view name);

// "event: <name>\ndata: <data as one line of JSON>\n\n". Clients drop
// unnamed events and events without an object, so both are refused with
// std::invalid_argument. Text that is not valid UTF-8 is replaced, not thrown.
Frame make_frame(std::string_view name, const nlohmann::json& data);

}  // namespace uvra::events
