#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"

namespace uvra::store {

// The channels a conversation is bound to ("web" for this client, or the
// name of an external messaging channel that manages it).
class ChannelBindingRepository {
public:
    explicit ChannelBindingRepository(ConnectionSource source) : source_(source) {}

    std::vector<std::string> channels_of(std::string_view conversation_id);
    // Replaces every binding of the conversation by `channels`.
    void replace(std::string_view conversation_id, const std::vector<std::string>& channels);

private:
    ConnectionSource source_;
};

}  // namespace uvra::store
