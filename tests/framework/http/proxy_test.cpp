// The HTTP client behind a proxy that the environment names, as a user sets one: https goes
// through the proxy's tunnel, and nothing the proxy itself answers counts as the server's answer.
#include <framework/base/runtime.hpp>
#include <framework/http/http.hpp>

#include <connect_proxy.hpp>
#include <gtest/gtest.h>
#include <local_server.hpp>
#include <raw_server.hpp>
#include <test_ca.hpp>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

using fw::http::Client;
using fw::http::ClientOptions;
using fw::http::Error;
using fw::http::Request;
using signin_test::ConnectProxy;
using signin_test::LocalServer;
using signin_test::RawServer;

namespace {

// Sets environment variables for its own lifetime and puts back what was there before, so that
// no other test of the program sees them.
class ScopedEnvironment {
  public:
    // A null value unsets the variable.
    explicit ScopedEnvironment(const std::map<std::string, const char*>& values) {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            saved_[name] = before ? std::optional<std::string>(before) : std::nullopt;
            if (value)
                ::setenv(name.c_str(), value, 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// https requests go through `proxy`, 127.0.0.1 included, whatever the machine sets.
std::map<std::string, const char*> through(const std::string& proxy) {
    return {{"https_proxy", proxy.c_str()}, {"HTTPS_PROXY", proxy.c_str()}, {"no_proxy", nullptr},
            {"NO_PROXY", nullptr},          {"all_proxy", nullptr},         {"ALL_PROXY", nullptr}};
}

class HttpProxyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = signin_test::TestCa::make();
        ASSERT_TRUE(made.has_value()) << "openssl could not make the test CA";
        ca = *made;
        server = std::make_unique<LocalServer>(ca.server_cert, ca.server_key);
        server->routes().Post("/token",
                              [](const httplib::Request& request, httplib::Response& response) {
                                  response.set_content("token for " + request.body, "text/plain");
                              });
        ASSERT_TRUE(server->start());
    }
    void TearDown() override {
        server.reset();
        ca.remove();
    }

    Client make_client(fw::http::RedirectScope scope = fw::http::RedirectScope::Secure) {
        ClientOptions options;
        options.user_agent = "TestAgent/1.0";
        options.extra_trusted_ca_pem = ca.ca_pem;
        options.redirects = scope;
        auto client = Client::create(std::move(options));
        EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().message);
        return *client;
    }

    signin_test::TestCa ca;
    std::unique_ptr<LocalServer> server;
};

TEST_F(HttpProxyTest, AnHttpsRequestGoesThroughTheProxyThatTheEnvironmentNames) {
    ConnectProxy proxy;
    ASSERT_TRUE(proxy.start());
    ScopedEnvironment environment(through(proxy.address()));
    auto response =
        fw::block_on(make_client().send(Request::post_json(server->base("https") + "/token", "c")));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "token for c");
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "CONNECT 127.0.0.1:" + std::to_string(server->port()) + " HTTP/1.1");
}

// The proxy's answer to CONNECT comes in plain text, before the verified TLS connection: a
// redirect in it is followed nowhere (the proxy would tunnel the way to the probe) and is no
// answer of the server, and a refusal fails the request as no connection, naming what the proxy
// answered; a proxy that drops the connection without a whole answer is no connection either.
TEST_F(HttpProxyTest, WhatTheProxyAnswersToConnectIsNeverTheServersAnswer) {
    RawServer probe([](const std::string&) {
        return std::string(
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nprobe");
    });
    ASSERT_TRUE(probe.start("127.0.0.2")) << "127.0.0.2 is not usable here";
    const std::string elsewhere = probe.base("https") + "/x";
    using fw::http::RedirectScope;
    struct Case {
        std::string reply;
        RedirectScope scope;
        std::string failure; // after "couldn't connect to URL: "
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 307 Temporary Redirect\r\nLocation: " + elsewhere +
             "\r\nContent-Length: 0\r\n\r\n",
         RedirectScope::Secure, "the proxy answered 307"},
        {"HTTP/1.1 307 Temporary Redirect\r\nLocation: " + elsewhere +
             "\r\nContent-Length: 0\r\n\r\n",
         RedirectScope::SameOrigin, "the proxy answered 307"},
        {"HTTP/1.1 302 Found\r\nLocation: " + elsewhere + "\r\nContent-Length: 0\r\n\r\n",
         RedirectScope::Secure, "the proxy answered 302"},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 6\r\n\r\ndenied",
         RedirectScope::Secure, "the proxy answered 407"},
        {"", RedirectScope::Secure, "Proxy CONNECT aborted"},
        {"HTTP/1.1 200 Connection established\r\n", RedirectScope::Secure, "Proxy CONNECT aborted"},
    };
    for (const Case& c : cases) {
        ConnectProxy proxy(c.reply);
        ASSERT_TRUE(proxy.start());
        ScopedEnvironment environment(through(proxy.address()));
        const std::string url = server->base("https") + "/token";
        auto response = fw::block_on(make_client(c.scope).send(Request::post_json(url, "c")));
        EXPECT_EQ(proxy.requests().size(), 1u) << c.reply;
        EXPECT_EQ(probe.connections(), 0) << c.reply;
        ASSERT_FALSE(response.has_value()) << c.reply << " came back as " << response->status;
        EXPECT_EQ(response.error().kind, Error::Kind::Connect) << response.error().message;
        EXPECT_EQ(response.error().status, 0) << response.error().message;
        EXPECT_EQ(response.error().message, "couldn't connect to " + url + ": " + c.failure);
    }
}

} // namespace
