#include <gtest/gtest.h>

#include "bin/serve/http/guard.hpp"

namespace {

using korvel::serve::http::guard::Guard;
using korvel::serve::http::guard::loopback;

TEST(Guard, OnLoopbackOnlyTheServersOwnHostsAreTaken) {
    Guard guard("127.0.0.1", 4280, {}, std::nullopt);
    for (const char* host : {"localhost:4280", "127.0.0.1:4280", "[::1]:4280", "LocalHost:4280"})
        EXPECT_EQ(guard.refuse(host, std::nullopt), std::nullopt) << host;
    EXPECT_EQ(guard.refuse("localhost", std::nullopt), "the host `localhost` is not served");
    EXPECT_EQ(guard.refuse(std::nullopt, std::nullopt), "the host `` is not served");
    EXPECT_EQ(guard.refuse("localhost:4280", "http://127.0.0.1:4280"), std::nullopt);

    Guard web("127.0.0.1", 80, {}, std::nullopt);
    EXPECT_EQ(web.refuse("localhost", "http://localhost"), std::nullopt);
}

TEST(Guard, OriginsAreTheServersOwnAndTheAllowedOnesOnAnyAddress) {
    Guard guard("0.0.0.0", 4280, {"http://localhost:5173/"}, std::nullopt);
    EXPECT_EQ(guard.refuse("example.com", std::nullopt), std::nullopt);
    EXPECT_EQ(guard.refuse(std::nullopt, "HTTP://LOCALHOST:5173"), std::nullopt);
    EXPECT_EQ(guard.refuse(std::nullopt, "http://localhost:4280"), std::nullopt);
    EXPECT_EQ(guard.refuse(std::nullopt, "http://localhost:5174"),
              "the origin `http://localhost:5174` is not allowed (allow it with "
              "`--allow-origin http://localhost:5174`)");
}

TEST(Guard, WithATokenOnlyItsBearerIsAdmitted) {
    EXPECT_TRUE(Guard("127.0.0.1", 1, {}, std::nullopt).admits(std::nullopt));
    Guard guard("0.0.0.0", 1, {}, "s3cret");
    EXPECT_TRUE(guard.admits("Bearer s3cret"));
    EXPECT_TRUE(guard.admits("bearer s3cret"));
    for (const char* wrong : {"Bearer s3cre", "Bearer s3cretx", "Basic s3cret", "s3cret", ""})
        EXPECT_FALSE(guard.admits(std::string(wrong))) << wrong;
    EXPECT_FALSE(guard.admits(std::nullopt));
}

TEST(Guard, LoopbackIs127Slash8AndTheIpv6LoopbackOnly) {
    for (const char* address : {"127.0.0.1", "127.255.0.9", "::1"})
        EXPECT_TRUE(loopback(address)) << address;
    for (const char* address :
         {"0.0.0.0", "128.0.0.1", "::ffff:127.0.0.1", "127.0.0", "::", "1.2.3.4.5"})
        EXPECT_FALSE(loopback(address)) << address;
}

}  // namespace
