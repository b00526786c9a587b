// The HTTP client against local servers: answers, limits, caps, failures and certificate trust.
#include <framework/http.hpp>
#include <gtest/gtest.h>
#include <local_server.hpp>
#include <test_ca.hpp>

using namespace std::chrono_literals;
using fw::http::Client;
using fw::http::ClientOptions;
using fw::http::Error;
using fw::http::Request;
using signin_test::LocalServer;

namespace {

Client make_client(ClientOptions options = {}) {
    if (options.user_agent.empty())
        options.user_agent = "TestAgent/1.0";
    auto client = Client::create(std::move(options));
    EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().message);
    return *client;
}

ClientOptions options_for(fw::http::Trust trust, std::string extra_ca_pem = {}) {
    ClientOptions options;
    options.trust = trust;
    options.extra_trusted_ca_pem = std::move(extra_ca_pem);
    return options;
}

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
    LocalServer server;
    EXPECT_TRUE(server.start());
    int port = server.port();
    server.stop();
    return port;
}

class HttpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& routes = server.routes();
        routes.Get("/hello", [](const httplib::Request& request, httplib::Response& response) {
            response.set_header("X-Agent", request.get_header_value("User-Agent"));
            response.set_content("hello there", "text/plain");
        });
        routes.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.get_header_value("Content-Type") + "|" + request.body,
                                 "text/plain");
        });
        routes.Get("/query", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.target + "|" + request.get_param_value("id"),
                                 "text/plain");
        });
        routes.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("no such thing", "text/plain");
        });
        routes.Get("/silent", [this](const httplib::Request&, httplib::Response& response) {
            server.pause(5s);
            response.set_content("late", "text/plain");
        });
        routes.Get("/stall-body", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain",
                                                  [this](std::size_t, httplib::DataSink& sink) {
                                                      sink.write("first part", 10);
                                                      server.pause(5s);
                                                      sink.done();
                                                      return true;
                                                  });
        });
        routes.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(2048, 'x'), "text/plain");
        });
        routes.Get("/big-chunked", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain",
                                                  [](std::size_t offset, httplib::DataSink& sink) {
                                                      if (offset >= 4096) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      std::string chunk(512, 'y');
                                                      sink.write(chunk.data(), chunk.size());
                                                      return true;
                                                  });
        });
        routes.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/hello");
        });
        ASSERT_TRUE(server.start());
    }

    LocalServer server;
};

TEST_F(HttpClientTest, GetAnswersStatusBodyLengthAndSendsTheUserAgent) {
    auto response = make_client().send(Request::get(server.base() + "/hello"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "hello there");
    EXPECT_EQ(response->content_length, 11u);
    EXPECT_EQ(response->header("x-agent"), "TestAgent/1.0");
    EXPECT_TRUE(response->success());
}

TEST_F(HttpClientTest, CharactersAUrlMayNotHoldArePercentEncodedOnTheWire) {
    auto response = make_client().send(Request::get(server.base() + "/query?id=a b&x=\"<>"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "/query?id=a%20b&x=%22%3C%3E|a b");
}

TEST_F(HttpClientTest, PostJsonSendsTheBodyWithItsContentType) {
    auto response = make_client().send(Request::post_json(server.base() + "/echo", R"({"a":1})"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, R"(application/json|{"a":1})");
}

TEST_F(HttpClientTest, ErrorStatusIsAnAnswerAndErrorForStatusNamesIt) {
    auto response = make_client().send(Request::get(server.base() + "/missing"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, "no such thing");
    auto status = fw::http::error_for_status(*response);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().kind, Error::Kind::Status);
    EXPECT_EQ(status.error().status, 404);
    EXPECT_NE(status.error().message.find("404"), std::string::npos);
}

TEST_F(HttpClientTest, RedirectsAreFollowed) {
    auto response = make_client().send(Request::get(server.base() + "/moved"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "hello there");
    EXPECT_EQ(response->url, server.base() + "/hello");
}

TEST_F(HttpClientTest, AFailureAfterARedirectIsTheNextHopsNotTheRedirectStatus) {
    const std::string away = "http://127.0.0.1:" + std::to_string(closed_port()) + "/gone";
    server.routes().Get("/moved-away", [away](const httplib::Request&, httplib::Response& answer) {
        answer.set_redirect(away);
    });
    auto response = make_client().send(Request::get(server.base() + "/moved-away"));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::Connect) << response.error().message;
    EXPECT_EQ(response.error().status, 0);
}

TEST_F(HttpClientTest, SilentServerTimesOutBeforeTheHead) {
    Request request = Request::get(server.base() + "/silent");
    request.timeout = 300ms;
    auto response = make_client().send(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::Timeout);
    EXPECT_EQ(response.error().status, 0);
    EXPECT_FALSE(response.error().after_head());
}

TEST_F(HttpClientTest, ClientLimitAppliesWhenTheRequestHasNone) {
    ClientOptions options;
    options.timeout = 300ms;
    auto response = make_client(options).send(Request::get(server.base() + "/silent"));
    ASSERT_FALSE(response.has_value());
    EXPECT_TRUE(response.error().is_timeout());
}

TEST_F(HttpClientTest, BodyThatStallsTimesOutAfterTheHead) {
    Request request = Request::get(server.base() + "/stall-body");
    request.timeout = 400ms;
    auto response = make_client().send(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::Timeout);
    EXPECT_EQ(response.error().status, 200);
    EXPECT_TRUE(response.error().after_head());
}

TEST_F(HttpClientTest, BodyCapRefusesAnnouncedAndActualSizes) {
    struct Case {
        const char* path;
        std::uint64_t cap;
        bool passes;
    };
    for (const Case& c : {Case{"/big", 2048, true}, Case{"/big", 2047, false},
                          Case{"/big-chunked", 4096, true}, Case{"/big-chunked", 4095, false}}) {
        Request request = Request::get(server.base() + c.path);
        request.max_body_bytes = c.cap;
        auto response = make_client().send(request);
        EXPECT_EQ(response.has_value(), c.passes) << c.path << " cap " << c.cap;
        if (!response) {
            EXPECT_EQ(response.error().kind, Error::Kind::TooLarge);
            EXPECT_EQ(response.error().status, 200);
        }
    }
}

TEST(HttpClient, RefusedConnectionIsAConnectFailure) {
    auto response =
        make_client().send(Request::get("http://127.0.0.1:" + std::to_string(closed_port()) + "/"));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::Connect);
    EXPECT_EQ(response.error().status, 0);
}

TEST(HttpClient, UnusableUrlsAndHeadersAreRefused) {
    Client client = make_client();
    for (const char* url : {"not a url", "ftp://127.0.0.1/file", ""}) {
        auto response = client.send(Request::get(url));
        ASSERT_FALSE(response.has_value()) << url;
        EXPECT_EQ(response.error().kind, Error::Kind::InvalidUrl) << url;
    }
    auto response = client.send(Request::get("http://127.0.0.1:1/").header("X-Bad", "a\r\nb: c"));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::InvalidUrl);
}

TEST(HttpClient, UserAgentWithALineBreakCannotMakeAClient) {
    ClientOptions options;
    options.user_agent = "Agent\r\nX-Injected: 1";
    auto client = Client::create(options);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().kind, Error::Kind::Build);
}

class HttpsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = signin_test::TestCa::make();
        ASSERT_TRUE(made.has_value()) << "openssl could not make the test CA";
        ca = *made;
        server = std::make_unique<LocalServer>(ca.server_cert, ca.server_key);
        server->routes().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("secure hello", "text/plain");
        });
        ASSERT_TRUE(server->start());
    }
    void TearDown() override {
        server.reset();
        ca.remove();
    }

    signin_test::TestCa ca;
    std::unique_ptr<LocalServer> server;
};

TEST_F(HttpsTest, BuiltInRootsPlusTheTestCaReachTheServer) {
    auto response = make_client(options_for(fw::http::Trust::BuiltInRoots, ca.ca_pem))
                        .send(Request::get(server->base("https") + "/hello"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "secure hello");
}

TEST_F(HttpsTest, SystemTrustPlusTheTestCaReachTheServer) {
    auto response = make_client(options_for(fw::http::Trust::System, ca.ca_pem))
                        .send(Request::get(server->base("https") + "/hello"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "secure hello");
}

TEST_F(HttpsTest, ASecureRequestIsNeverRedirectedToPlainHttp) {
    LocalServer plain;
    int reached = 0;
    plain.routes().Post("/token", [&reached](const httplib::Request&, httplib::Response& answer) {
        ++reached;
        answer.set_content("{}", "application/json");
    });
    ASSERT_TRUE(plain.start());
    const std::string target = plain.base() + "/token";
    server->routes().Post("/token", [target](const httplib::Request&, httplib::Response& answer) {
        answer.set_redirect(target, 307); // a 307 repeats the POST and its body
    });
    auto response = make_client(options_for(fw::http::Trust::BuiltInRoots, ca.ca_pem))
                        .send(Request::post_json(server->base("https") + "/token", R"({"a":1})"));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::Connect);
    EXPECT_NE(response.error().message.find("not https"), std::string::npos)
        << response.error().message;
    EXPECT_EQ(reached, 0);
}

TEST_F(HttpsTest, UnknownAuthorityIsRefusedInEitherTrustMode) {
    for (auto trust : {fw::http::Trust::BuiltInRoots, fw::http::Trust::System}) {
        auto response =
            make_client(options_for(trust)).send(Request::get(server->base("https") + "/hello"));
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().kind, Error::Kind::Connect) << response.error().message;
    }
}

TEST(HttpClient, ExtraAuthorityThatIsNotPemCannotMakeAClient) {
    auto client = Client::create(options_for(fw::http::Trust::BuiltInRoots, "not a certificate"));
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().kind, Error::Kind::Build);
}

} // namespace
