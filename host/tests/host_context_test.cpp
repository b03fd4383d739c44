#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <stdexcept>

#include "core/content_policy.hpp"
#include "core/host_context.hpp"

namespace {

using namespace uvra::core;

TEST(HostContext, BuildsFromTheCompiledInPartsOnABigStack) {
    std::size_t stack = 0;
    const auto context = build_context_on_worker([&] {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
        }
        return build_host_context();
    });
    EXPECT_GE(stack, kContextStackSize);
    EXPECT_EQ(context.service_origin, "https://api.example.test:8443");
    EXPECT_EQ(context.content_policy, content_policy("https://api.example.test:8443"));
    EXPECT_NE(find_asset(*context.assets, "/index.html"), nullptr);
    EXPECT_TRUE(context.permissions.grant_for("fs.readFile", Caller{"main", kPageOrigin}).has_value());
}

int refuse_to_start(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

using HostContextDeathTest = ::testing::Test;

TEST_F(HostContextDeathTest, NoThreadMeansAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(build_context_on_worker(&build_host_context, &refuse_to_start),
                 "unable to create thread with 8MiB stack");
}

TEST_F(HostContextDeathTest, AFailedBuildExitsWith101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_context_on_worker([]() -> HostContext { throw std::runtime_error("bad\npermission set"); }),
                ::testing::ExitedWithCode(101), "failed to build the generated context: bad permission set");
}

}  // namespace
