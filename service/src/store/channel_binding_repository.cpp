/*
 * Keeps the list of channels each conversation is bound to in conversation_channels. replace
 * rewrites a conversation's whole list at once, and channels_of reads it back in insertion order.
 */
#include "store/channel_binding_repository.hpp"

namespace uvra::store {

std::vector<std::string> ChannelBindingRepository::channels_of(std::string_view conversation_id) {
    return source_.run([&](Connection& connection) {
        Statement query(connection,
                        "SELECT channel FROM conversation_channels WHERE conversation_id = ?1 ORDER BY rowid");
        query.bind(1, conversation_id);
        std::vector<std::string> channels;
        while (query.step()) channels.push_back(query.column_text(0));
        return channels;
    });
}

void ChannelBindingRepository::replace(std::string_view conversation_id, const std::vector<std::string>& channels) {
    source_.run([&](Connection& connection) {
        // The delete and all inserts commit together, so readers see either the old list or the
        // whole new one.
        Transaction transaction(connection);
        Statement remove(connection, "DELETE FROM conversation_channels WHERE conversation_id = ?1");
        remove.bind(1, conversation_id).run();
        for (const std::string& channel : channels) {
            Statement insert(connection,
                             "INSERT OR IGNORE INTO conversation_channels (conversation_id, channel) VALUES (?1, ?2)");
            insert.bind(1, conversation_id).bind(2, channel).run();
        }
        transaction.commit();
    });
}

}  // namespace uvra::store
