/*
 * Drives CommandRouter through a Harness built on one permission document. It checks that refusals
 * (no grant, unknown command, bad arguments) happen before any handler runs, that each dispatch
 * answers exactly once even when a handler throws, forgets or keeps its Reply, and how
 * add_unchecked differs from add. Harness::call turns the Reply callback into a returned Outcome,
 * so the tests read results directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "core/command_router.hpp"
#include "core/content_policy.hpp"

namespace {

using namespace uvra::core;
using nlohmann::json;

// fs.readFile is granted with scope "1" (paths under $HOME) and the demo operations with null,
// which carries no scope; demo.ungranted is absent, and the development origin may call only
// demo.echo.
const char* kDocument = R"({
  "window": "main",
  "scopes": {"1": {"path": {"allow": ["$HOME/**"]}}},
  "local": {"fs.readFile": 1, "demo.echo": null, "demo.later": null, "demo.throws": null,
            "demo.forgets": null, "demo.missing": null, "demo.refused": null},
  "remote": {"origin": "http://127.0.0.1:4096", "operations": ["demo.echo"]}
})";

struct Harness {
    PermissionSet permissions = PermissionSet::from_json(kDocument, kPageOrigin);
    // Declared after permissions, so it is constructed from a set that is already built.
    CommandRouter router{permissions};
    int runs = 0;
    // Holds a Reply past the end of dispatch, so a test can answer it later.
    std::optional<Reply> kept;

    Harness() {
        // Each argument gives its name and type, then whether it is required (text, with no flag,
        // is) and, for note, whether null is accepted; text rejects null, note takes it.
        router.add("demo.echo",
                   {{"text", ArgType::String}, {"count", ArgType::Integer, false}, {"flag", ArgType::Boolean, false},
                    {"note", ArgType::String, false, true}, {"progress", ArgType::Channel, false}},
                   [this](const Call& call, Reply& reply) {
                       ++runs;
                       reply.resolve(call.args);
                   });
        router.add("fs.readFile", {{"path", ArgType::String}}, [this](const Call& call, Reply& reply) {
            ++runs;
            // Answers whether the grant carried a scope, which only fs.readFile's entry provides.
            reply.resolve(call.grant.scope != nullptr);
        });
        router.add("demo.later", {}, [this](const Call&, Reply& reply) { kept.emplace(std::move(reply)); });
        router.add("demo.throws", {}, [](const Call&, Reply&) { throw std::runtime_error("disk on fire"); });
        router.add("demo.forgets", {}, [](const Call&, Reply&) {});
        router.add_unchecked("demo.refused", [](const Call& call, Reply& reply) {
            reply.reject(std::string(call.operation) + " is not supported");
        });
        router.add_unchecked("demo.ungranted", [this](const Call&, Reply& reply) {
            ++runs;
            reply.resolve();
        });
    }

    Outcome call(const std::string& op, const json& args, std::string_view origin = kPageOrigin) {
        std::optional<Outcome> result;
        // Except for demo.later, the handlers answer before dispatch returns, so result is set
        // here; a missing answer becomes a recorded failure rather than a throw.
        router.dispatch(op, args, Caller{"main", origin}, Reply(op, [&](Outcome o) { result = std::move(o); }));
        EXPECT_TRUE(result.has_value()) << op << " did not answer";
        return result.value_or(Outcome::failure("no answer"));
    }
};

TEST(CommandRouter, RunsAGrantedCommandWithCheckedArguments) {
    Harness h;
    const auto outcome = h.call("demo.echo", {{"text", "hi"}, {"count", 3}, {"note", nullptr},
                                              {"progress", {{"__channel__", 7}}}});
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(std::get<json>(outcome.value)["count"], 3);
    EXPECT_EQ(h.runs, 1);
    EXPECT_TRUE(std::get<json>(h.call("fs.readFile", {{"path", "/x"}}).value).get<bool>()) << "scope handed over";
}

TEST(CommandRouter, RefusesBeforeRunningAnything) {
    Harness h;
    const struct {
        const char* op;
        json args;
        const char* origin;
        const char* message;
    } cases[] = {
        {"fs.readFile", {{"path", "/x"}}, "http://127.0.0.1:4096",
         "fs.readFile is not allowed: no permission grants it to window \"main\" at http://127.0.0.1:4096"},
        {"fs.writeFile", {{"path", "/x"}}, "app://localhost", "fs.writeFile is not allowed"},
        {"demo.missing", json::object(), "app://localhost", "unknown command demo.missing"},
        {"demo.echo", json::array(), "app://localhost", "the arguments must be an object"},
        {"demo.echo", json::object(), "app://localhost", "missing argument \"text\""},
        {"demo.echo", {{"text", 5}}, "app://localhost", "\"text\" must be a string"},
        {"demo.echo", {{"text", "a"}, {"count", 1.5}}, "app://localhost", "\"count\" must be an integer"},
        {"demo.echo", {{"text", "a"}, {"flag", "yes"}}, "app://localhost", "\"flag\" must be a boolean"},
        {"demo.echo", {{"text", nullptr}}, "app://localhost", "\"text\" must be a string"},
        {"demo.echo", {{"text", "a"}, {"extra", 1}}, "app://localhost", "unexpected argument \"extra\""},
        {"demo.echo", {{"text", "a"}, {"progress", {{"__channel__", -1}}}}, "app://localhost",
         "\"progress\" must be a channel"},
        {"demo.echo", {{"text", "a"}, {"progress", {{"__channel__", 1}, {"x", 2}}}}, "app://localhost",
         "\"progress\" must be a channel"},
    };
    // A channel argument must be exactly {"__channel__": id} with a non-negative id; an id of -1
    // or an extra member fails.
    for (const auto& c : cases) {
        const auto outcome = h.call(c.op, c.args, c.origin);
        EXPECT_FALSE(outcome.ok) << c.op;
        EXPECT_NE(outcome.error.find(c.message), std::string::npos) << outcome.error;
    }
    // No handler counted a run, so every refusal above happened before dispatch reached a handler.
    EXPECT_EQ(h.runs, 0);
}

TEST(CommandRouter, EveryPathAnswersExactlyOnce) {
    Harness h;
    auto thrown = h.call("demo.throws", json::object());
    EXPECT_EQ(thrown.error, "demo.throws failed: disk on fire");
    // The router answers on behalf of a handler that returned without answering.
    auto forgotten = h.call("demo.forgets", json::object());
    EXPECT_EQ(forgotten.error, "demo.forgets ended without an answer");

    int answers = 0;
    h.router.dispatch("demo.later", json::object(), Caller{"main", kPageOrigin},
                      Reply("demo.later", [&](Outcome o) {
                          ++answers;
                          EXPECT_TRUE(o.ok);
                      }));
    EXPECT_EQ(answers, 0) << "a kept reply answers later";
    ASSERT_TRUE(h.kept.has_value());
    // Only the first answer reaches the callback; the later resolve and reject are ignored, and
    // reset destroys the Reply without a second answer.
    h.kept->resolve(1);
    h.kept->resolve(2);
    h.kept->reject("late");
    h.kept.reset();
    EXPECT_EQ(answers, 1);
}

TEST(CommandRouter, AnUncheckedCommandHearsAnyArgumentsButStillNeedsItsGrant) {
    Harness h;
    // Null, empty and arbitrary arguments all reach the handler unchecked.
    for (const json& args : {json(nullptr), json::object(), json{{"rid", 1}, {"anything", {1, 2}}}}) {
        const auto outcome = h.call("demo.refused", args);
        EXPECT_EQ(outcome.error, "demo.refused is not supported") << args.dump();
    }
    const auto ungranted = h.call("demo.ungranted", json::object());
    EXPECT_NE(ungranted.error.find("demo.ungranted is not allowed"), std::string::npos) << ungranted.error;
    // demo.ungranted is missing from the document, so its handler never ran even though it takes
    // any arguments.
    EXPECT_EQ(h.runs, 0);
    // add_unchecked and add share one set of names: re-registering a name either way throws
    // std::logic_error.
    EXPECT_THROW(h.router.add_unchecked("demo.echo", [](const Call&, Reply&) {}), std::logic_error);
}

TEST(CommandRouter, RefusesADuplicateRegistration) {
    Harness h;
    EXPECT_THROW(h.router.add("demo.echo", {}, [](const Call&, Reply&) {}), std::logic_error);
}

}  // namespace
