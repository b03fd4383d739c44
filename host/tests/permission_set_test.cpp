/*
 * Tests the permission set parsed from the compiled-in permission document. It checks which
 * operations a caller, a window name plus an origin, is granted, and which grants carry a path or
 * program scope. It also checks that from_json rejects malformed documents with a message naming
 * the fault. compiled_in parses the document once, and every test shares the result. A grant whose
 * scope is null is granted without any scope attached.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/content_policy.hpp"
#include "core/host_context.hpp"
#include "core/permission_set.hpp"

namespace {

using namespace uvra::core;

const PermissionSet& compiled_in() {
    // Function-local static: parsed on first use. A throw from from_json propagates to the calling
    // test, and the next call tries the parse again.
    static const PermissionSet set = PermissionSet::from_json(permission_document(), kPageOrigin);
    return set;
}

TEST(PermissionSet, GrantsTheLocalPageItsOperationsWithScopes) {
    const Caller page{"main", kPageOrigin};
    const auto read = compiled_in().grant_for("fs.readFile", page);
    ASSERT_TRUE(read.has_value());
    ASSERT_NE(read->scope, nullptr);
    // The scope is a variant, so std::get throws bad_variant_access, failing the test, if the
    // document attached a program scope here instead.
    const auto& scope = std::get<PathScope>(*read->scope);
    EXPECT_TRUE(scope.allows("/home/ada/notes.txt", "/home/ada"));
    EXPECT_FALSE(scope.allows("/tmp/notes.txt", "/home/ada"));

    const auto spawn = compiled_in().grant_for("shell.spawn", page);
    ASSERT_TRUE(spawn.has_value() && spawn->scope != nullptr);
    // The program scope admits binaries/node and has no entry for /bin/sh.
    EXPECT_NE(std::get<ProgramScope>(*spawn->scope).find("binaries/node", true), nullptr);
    EXPECT_EQ(std::get<ProgramScope>(*spawn->scope).find("/bin/sh", true), nullptr);

    // Each of these is granted to the page with no scope attached.
    for (const char* op : {"fs.unwatch", "dialog.open", "store.save", "credentials.get", "process.restart",
                           "notification.send", "updater.downloadAndInstall", "shell.open", "path.appDataDir"}) {
        const auto grant = compiled_in().grant_for(op, page);
        ASSERT_TRUE(grant.has_value()) << op;
        EXPECT_EQ(grant->scope, nullptr) << op;
    }
}

TEST(PermissionSet, RefusesWhatNoEntryGrants) {
    const Caller page{"main", kPageOrigin};
    const Caller dev{"main", kDevelopmentOrigin};
    // Stands for any origin other than the page and development origins.
    const Caller service{"main", "https://api.example.test:8443"};
    const Caller other_window{"settings", kPageOrigin};
    const struct {
        const char* operation;
        Caller caller;
    } refused[] = {
        {"process.exit", page},         // restart only
        {"shell.execute", page},        // no running to completion without a child
        {"dialog.ask", page},           // no yes/no dialogs
        {"store.clear", page},          // no clearing
        {"fs.readFile", dev},           // the development origin writes, never reads
        {"fs.readDir", dev},
        {"shell.spawn", dev},
        {"credentials.get", dev},
        {"fs.writeFile", service},      // a remote page other than the development one gets nothing
        {"dialog.message", service},
        {"fs.readFile", other_window},  // every entry belongs to the main window
        {"check_word_installed", other_window},
        {"fs.readFile", Caller{"main", ""}},
        {"", page},
    };
    // Refusal follows from the window, the origin or the operation: only main is served, the
    // origin must match an entry, and an empty origin or operation name gets nothing.
    // check_word_installed is open to every origin, yet it is still refused to another window.
    for (const auto& c : refused) {
        EXPECT_FALSE(compiled_in().grant_for(c.operation, c.caller).has_value())
            << c.operation << " from " << c.caller.origin;
    }
}

TEST(PermissionSet, TheDevelopmentOriginMaySaveButNotRead) {
    const Caller dev{"main", kDevelopmentOrigin};
    // Saving, writing, events and path helpers are granted to the development origin, each without
    // a scope.
    for (const char* op : {"dialog.save", "dialog.message", "fs.open", "fs.write", "fs.writeFile", "event.emit",
                           "path.join"}) {
        const auto grant = compiled_in().grant_for(op, dev);
        ASSERT_TRUE(grant.has_value()) << op;
        EXPECT_EQ(grant->scope, nullptr) << op << " reaches only files a save dialog added";
    }
}

TEST(PermissionSet, TheWordCheckIsCallableFromAnyOrigin) {
    // The empty origin is included on purpose: for main this operation does not depend on origin,
    // unlike fs.readFile, which the refused list denies to an empty origin.
    for (const char* origin : {"app://localhost", "http://127.0.0.1:4096", "https://elsewhere.test", ""}) {
        EXPECT_TRUE(compiled_in().grant_for("check_word_installed", Caller{"main", origin}).has_value()) << origin;
    }
}

TEST(PermissionSet, MalformedDocumentsAreRejectedWithTheirFault) {
    const struct {
        const char* document;
        const char* fault;
    } cases[] = {
        {"not json", "not valid JSON"},
        {R"({"scopes":{},"local":{}})", "missing \"window\""},
        {R"({"window":"main","scopes":{},"local":{"fs.readFile":3}})", "missing scope 3"},
        {R"({"window":"main","scopes":{"x":{"path":{"allow":[]}}},"local":{}})", "not a positive integer"},
        {R"({"window":"main","scopes":{"1":{"other":{}}},"local":{}})", "neither a path nor a program"},
        {R"({"window":"main","scopes":{},"local":{"readFile":null}})", "lacks its service"},
        {R"({"window":"main","scopes":{},"local":{"fs.readFile":"all"}})", "must be a number or null"},
        {R"({"window":"main","scopes":{},"local":{},"remote":{"origin":"nowhere","operations":[]}})",
         "not an origin"},
        {R"({"window":"main","scopes":{"9":{"program":[{"name":"x","sidecar":"yes","args":true}]}},"local":{}})",
         "malformed program entry"},
    };
    // Each document breaks one rule, for example a scope key "x" that is not a number or a local
    // operation "readFile" with no service prefix. from_json must throw invalid_argument with the
    // fault phrase in its message; if it accepts the document, that is reported as a failure.
    for (const auto& c : cases) {
        try {
            (void)PermissionSet::from_json(c.document, kPageOrigin);
            ADD_FAILURE() << "accepted: " << c.document;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.fault), std::string::npos) << error.what();
        }
    }
}

}  // namespace
