#pragma once

#include <span>

namespace uvra::store {

class Connection;

struct Migration {
    int version;
    const char* description;
    const char* sql;
};

// Every schema change the service has ever shipped, oldest first. Entries are
// never edited once released: a change is a new entry.
std::span<const Migration> migrations();

// Brings the schema up to the newest version, one transaction per migration,
// and records each applied version. Returns the resulting version. Refuses a
// database written by a newer service rather than guessing at its schema.
int migrate(Connection& connection);

int schema_version(Connection& connection);

}  // namespace uvra::store
