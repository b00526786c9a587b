// The HTTP client against local servers: answers, limits, caps, failures and certificate trust.
#include <framework/base/runtime.hpp>
#include <framework/http/http.hpp>

#include <gtest/gtest.h>
#include <local_server.hpp>
#include <raw_server.hpp>
#include <test_ca.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using fw::http::Client;
using fw::http::ClientOptions;
using fw::http::Error;
using fw::http::Request;
using signin_test::LocalServer;
using signin_test::RawServer;

namespace {

// Fills in a user agent only when the caller left it empty, so a test that sets its own keeps it;
// the /hello route echoes this value back. A failed create is reported through a non-fatal
// expectation that carries the client's error message.
Client make_client(ClientOptions options = {}) {
    if (options.user_agent.empty())
        options.user_agent = "TestAgent/1.0";
    auto client = Client::create(std::move(options));
    EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().message);
    return *client;
}

// Pairs a trust mode with an extra authority in PEM form. The authority defaults to an empty
// string when the caller passes none, which is how the unknown-authority test builds a client that
// knows nothing of the test CA.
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

// Registers the routes the tests share on one local server and starts it before each test. Several
// tests add routes of their own after the server has started, through the same routes() object.
class HttpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& routes = server.routes();
        // Copies the request's User-Agent into X-Agent, so a test can read back what the client
        // sent.
        routes.Get("/hello", [](const httplib::Request& request, httplib::Response& response) {
            response.set_header("X-Agent", request.get_header_value("User-Agent"));
            response.set_content("hello there", "text/plain");
        });
        // Joins the request's Content-Type and body with '|', so one string shows both the type
        // the client set and the bytes it sent.
        routes.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.get_header_value("Content-Type") + "|" + request.body,
                                 "text/plain");
        });
        // Answers with the raw request target and the decoded id parameter, so a test can compare
        // the form on the wire with the decoded value.
        routes.Get("/query", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.target + "|" + request.get_param_value("id"),
                                 "text/plain");
        });
        routes.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("no such thing", "text/plain");
        });
        // Pauses the server for 5 seconds before anything is written. That is far longer than the
        // 300 and 400 millisecond limits the tests set, so no head arrives in time.
        routes.Get("/silent", [this](const httplib::Request&, httplib::Response& response) {
            server.pause(5s);
            response.set_content("late", "text/plain");
        });
        // The chunked provider writes the 10 bytes of "first part" and then pauses, so the 200
        // head and part of the body are already sent when the stall begins. That is what makes the
        // timeout land after the head.
        routes.Get("/stall-body", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain",
                                                  [this](std::size_t, httplib::DataSink& sink) {
                                                      sink.write("first part", 10);
                                                      server.pause(5s);
                                                      sink.done();
                                                      return true;
                                                  });
        });
        // Sends 2048 bytes with a Content-Length, so the client knows the size before reading the
        // body.
        routes.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(2048, 'x'), "text/plain");
        });
        // Sends 512-byte chunks with no announced length. Writes happen at offsets 0, 512, …,
        // 3584, eight chunks making 4096 bytes, and the provider finishes at offset 4096. The
        // client only learns the size by counting.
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
        // Uses set_redirect's default status; the max_redirects test below sees it arrive as 302.
        routes.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/hello");
        });
        // A fatal assertion here stops the test body from running against a server that never
        // started.
        ASSERT_TRUE(server.start());
    }

    LocalServer server;
};

// The header lookup is made with the lower-case name "x-agent", while the route sets "X-Agent", so
// matching header names ignores case. The content length is 11, the length of "hello there".
TEST_F(HttpClientTest, GetAnswersStatusBodyLengthAndSendsTheUserAgent) {
    auto response = fw::block_on(make_client().send(Request::get(server.base() + "/hello")));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "hello there");
    EXPECT_EQ(response->content_length, 11u);
    EXPECT_EQ(response->header("x-agent"), "TestAgent/1.0");
    EXPECT_TRUE(response->success());
}

// A space, a quote, '<' and '>' are not allowed raw in a URL. The server's target shows them as
// %20, %22, %3C and %3E, while the id parameter decodes back to "a b".
TEST_F(HttpClientTest, CharactersAUrlMayNotHoldArePercentEncodedOnTheWire) {
    auto response =
        fw::block_on(make_client().send(Request::get(server.base() + "/query?id=a b&x=\"<>")));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "/query?id=a%20b&x=%22%3C%3E|a b");
}

// The echo route's answer puts the content type before '|', which shows that post_json set
// application/json.
TEST_F(HttpClientTest, PostJsonSendsTheBodyWithItsContentType) {
    auto response =
        fw::block_on(make_client().send(Request::post_json(server.base() + "/echo", R"({"a":1})")));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, R"(application/json|{"a":1})");
}

// A 404 still arrives as a response value. Only error_for_status turns it into an error of kind
// Status, and that error keeps the number both in its status field and in its message.
TEST_F(HttpClientTest, ErrorStatusIsAnAnswerAndErrorForStatusNamesIt) {
    auto response = fw::block_on(make_client().send(Request::get(server.base() + "/missing")));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, "no such thing");
    auto status = fw::http::error_for_status(*response);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().kind, Error::Kind::Status);
    EXPECT_EQ(status.error().status, 404);
    EXPECT_NE(status.error().message.find("404"), std::string::npos);
}

// The response's url is the address of the last hop, not the one requested.
TEST_F(HttpClientTest, RedirectsAreFollowed) {
    auto response = fw::block_on(make_client().send(Request::get(server.base() + "/moved")));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "hello there");
    EXPECT_EQ(response->url, server.base() + "/hello");
}

// The first hop answers with a redirect, but the error describes the refused connection to the
// closed port. Its kind is Connect and its status is 0, not the redirect's status.
TEST_F(HttpClientTest, AFailureAfterARedirectIsTheNextHopsNotTheRedirectStatus) {
    const std::string away = "http://127.0.0.1:" + std::to_string(closed_port()) + "/gone";
    server.routes().Get("/moved-away", [away](const httplib::Request&, httplib::Response& answer) {
        answer.set_redirect(away);
    });
    auto response = fw::block_on(make_client().send(Request::get(server.base() + "/moved-away")));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::Connect) << response.error().message;
    EXPECT_EQ(response.error().status, 0);
}

// The request's own 300 ms limit expires during the server's 5 second pause. Since no head
// arrived, the error carries status 0 and after_head() is false.
TEST_F(HttpClientTest, SilentServerTimesOutBeforeTheHead) {
    Request request = Request::get(server.base() + "/silent");
    request.timeout = 300ms;
    auto response = fw::block_on(make_client().send(request));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::Timeout);
    EXPECT_EQ(response.error().status, 0);
    EXPECT_FALSE(response.error().after_head());
}

// The request sets no timeout here, so the 300 ms from ClientOptions is the one that fires.
TEST_F(HttpClientTest, ClientLimitAppliesWhenTheRequestHasNone) {
    ClientOptions options;
    options.timeout = 300ms;
    auto response =
        fw::block_on(make_client(options).send(Request::get(server.base() + "/silent")));
    ASSERT_FALSE(response.has_value());
    EXPECT_TRUE(response.error().is_timeout());
}

// The 200 head arrived before the body stalled, so the timeout error keeps that status and reports
// after_head() as true.
TEST_F(HttpClientTest, BodyThatStallsTimesOutAfterTheHead) {
    Request request = Request::get(server.base() + "/stall-body");
    request.timeout = 400ms;
    auto response = fw::block_on(make_client().send(request));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::Timeout);
    EXPECT_EQ(response.error().status, 200);
    EXPECT_TRUE(response.error().after_head());
}

// Each case runs with a fresh client and its own cap. The limit is inclusive: 2048 bytes pass a
// cap of 2048 and fail at 2047, which tests the announced Content-Length. The chunked 4096 bytes
// pass at 4096 and fail at 4095, which tests the bytes actually counted. A refusal is TooLarge and
// keeps the 200 of the head that had arrived.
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
        auto response = fw::block_on(make_client().send(request));
        EXPECT_EQ(response.has_value(), c.passes) << c.path << " cap " << c.cap;
        if (!response) {
            EXPECT_EQ(response.error().kind, Error::Kind::TooLarge);
            EXPECT_EQ(response.error().status, 200);
        }
    }
}

TEST_F(HttpClientTest, ATransferThatHearsNothingForTheIdleLimitIsADroppedConnection) {
    // Writes one byte, then sleeps 100 ms, stopping at offset 8. The whole body takes about 800
    // ms, which is longer than the 400 ms idle limit, but no single gap comes near it.
    server.routes().Get("/trickle", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain",
                                              [](std::size_t offset, httplib::DataSink& sink) {
                                                  if (offset >= 8) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  std::this_thread::sleep_for(100ms);
                                                  sink.write("x", 1);
                                                  return true;
                                              });
    });
    struct Case {
        const char* path;
        bool passes;
        std::uint16_t status; // of the head that had arrived when the transfer was dropped
    };
    // A download that keeps moving has no overall limit: it may last longer than the idle limit.
    for (const Case& c :
         {Case{"/silent", false, 0}, Case{"/stall-body", false, 200}, Case{"/trickle", true, 0}}) {
        ClientOptions options;
        // Only the idle limit is set, so the silent and stalling routes fail because nothing
        // arrives for 400 ms, not because of an overall timeout.
        options.idle_limit = 400ms;
        auto response =
            fw::block_on(make_client(options).send(Request::get(server.base() + c.path)));
        ASSERT_EQ(response.has_value(), c.passes) << c.path;
        if (c.passes) {
            // Eight one-byte writes from the trickle route.
            EXPECT_EQ(response->body, "xxxxxxxx");
            continue;
        }
        // A dropped transfer is reported as Transfer rather than Timeout, and its message names
        // the idle limit in milliseconds.
        EXPECT_EQ(response.error().kind, Error::Kind::Transfer) << c.path;
        EXPECT_EQ(response.error().status, c.status) << c.path;
        EXPECT_NE(response.error().message.find(
                      "the connection dropped (nothing arrived for 400 milliseconds)"),
                  std::string::npos)
            << response.error().message;
    }
}

// The elsewhere server has its own port, so it is another origin even on the same host. The
// counter is atomic because its handler runs on that server's thread while the test reads it.
TEST_F(HttpClientTest, SameOriginScopeAnswersARedirectElsewhereWithoutFollowingIt) {
    LocalServer elsewhere;
    std::atomic<int> reached = 0;
    elsewhere.routes().Post("/token",
                            [&reached](const httplib::Request&, httplib::Response& answer) {
                                ++reached;
                                answer.set_content("{}", "application/json");
                            });
    ASSERT_TRUE(elsewhere.start());
    const std::string target = elsewhere.base() + "/token";
    server.routes().Post("/token", [target](const httplib::Request&, httplib::Response& answer) {
        answer.set_redirect(target, 307); // a 307 repeats the POST and its body
    });
    server.routes().Post("/local", [](const httplib::Request&, httplib::Response& answer) {
        answer.set_redirect("/echo", 307);
    });
    struct Case {
        fw::http::RedirectScope scope;
        const char* path;
        std::uint16_t status;
        int reached_elsewhere;
    };
    using fw::http::RedirectScope;
    // SameOrigin returns the 307 to the other server as the answer and never reaches it.
    // SameOrigin follows /local's 307 to /echo on its own origin and gets 200. Secure follows the
    // redirect to the other origin once.
    for (const Case& c : {Case{RedirectScope::SameOrigin, "/token", 307, 0},
                          Case{RedirectScope::SameOrigin, "/local", 200, 0},
                          Case{RedirectScope::Secure, "/token", 200, 1}}) {
        // Reset for each case, since the checks compare the count of one case only.
        reached = 0;
        ClientOptions options;
        options.redirects = c.scope;
        auto response = fw::block_on(make_client(options).send(
            Request::post_json(server.base() + c.path, R"({"code":"c"})")));
        ASSERT_TRUE(response.has_value()) << c.path << ": " << response.error().message;
        EXPECT_EQ(response->status, c.status) << c.path;
        EXPECT_EQ(reached, c.reached_elsewhere) << c.path;
        if (c.status == 307) {
            // An unfollowed redirect keeps its Location header unchanged in the response.
            EXPECT_EQ(response->header("location"), target);
        }
    }
}

// A redirect goes where our URL parser resolves its Location, nowhere else: a probe on
// 127.0.0.2 at the redirecting server's port sees no connection for Locations that another
// parser reads as that host, for plain redirects elsewhere, or for one that is not a URL.
TEST_F(HttpClientTest, ARedirectGoesOnlyWhereOurParserResolvesIt) {
    RawServer probe([](const std::string&) {
        return std::string(
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nprobe");
    });
    ASSERT_TRUE(probe.start("127.0.0.2", server.port())) << "127.0.0.2 is not usable here";
    const std::string p = std::to_string(server.port());
    using fw::http::RedirectScope;
    struct Case {
        std::string location;
        RedirectScope scope;
        std::uint16_t status; // 0: the request fails
        std::string body;     // of a followed redirect
    };
    // The body is echoed back by the landing route, so a followed 307 shows that the POST body
    // went along with it.
    const std::string body = R"({"code":"c","verifier":"v"})";
    const std::vector<Case> cases = {
        // Another parser takes these two for host 127.0.0.2; ours for paths on this origin.
        {"http:/127.0.0.2:" + p + "/x", RedirectScope::SameOrigin, 200,
         "landed /127.0.0.2:" + p + "/x|s|" + body},
        {"http://127.0.0.1:" + p + "\\@127.0.0.2:" + p + "/x", RedirectScope::SameOrigin, 200,
         "landed /@127.0.0.2:" + p + "/x|s|" + body},
        {"http:/127.0.0.2:" + p + "/x", RedirectScope::Secure, 200,
         "landed /127.0.0.2:" + p + "/x|s|" + body},
        {"http://127.0.0.1:" + p + "\\@127.0.0.2:" + p + "/x", RedirectScope::Secure, 200,
         "landed /@127.0.0.2:" + p + "/x|s|" + body},
        // Elsewhere, plainly: under SameOrigin the redirect itself is the answer.
        {"http://127.0.0.2:" + p + "/x", RedirectScope::SameOrigin, 307, ""},
        {"//127.0.0.2:" + p + "/x", RedirectScope::SameOrigin, 307, ""},
        {"HTTP://0x7f.0.0.2:" + p + "/x", RedirectScope::SameOrigin, 307, ""},
        // Not a URL: the request ends.
        {"http://127.0.0.2:99999/x", RedirectScope::SameOrigin, 0, ""},
        {"http://127.0.0.2:99999/x", RedirectScope::Secure, 0, ""},
        {"http://[127.0.0.2]:" + p + "/x", RedirectScope::Secure, 0, ""},
    };
    // Copied out so the route below can capture the Locations by value. The number in the request
    // path selects the case.
    std::vector<std::string> locations;
    for (const Case& c : cases)
        locations.push_back(c.location);
    // Sets Location as a raw header, not through set_redirect, so each Location reaches the client
    // exactly as written, odd forms included.
    server.routes().Post(
        R"(/from/(\d+))", [locations](const httplib::Request& request, httplib::Response& answer) {
            answer.status = 307; // a 307 repeats the POST and its body
            answer.set_header("Location", locations.at(std::stoul(request.matches[1])));
        });
    // Answers any POST path it is reached on with the path, the X-Secret header and the body
    // joined by '|'. The "s" in the expected bodies shows that the caller's header stayed with a
    // same-origin hop.
    server.routes().Post(".*", [](const httplib::Request& request, httplib::Response& answer) {
        answer.set_content("landed " + request.path + "|" + request.get_header_value("X-Secret") +
                               "|" + request.body,
                           "text/plain");
    });
    // The case index goes into the path so the /from route can look up that case's Location. Each
    // case builds its own client with its own redirect scope.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ClientOptions options;
        options.redirects = c.scope;
        auto request = Request::post_json(server.base() + "/from/" + std::to_string(i), body);
        request.header("X-Secret", "s");
        auto response = fw::block_on(make_client(options).send(std::move(request)));
        // The probe's count is never reset, so this checks that no case so far has reached it.
        EXPECT_EQ(probe.connections(), 0) << c.location;
        // Port 99999 is out of the port range, and an IPv4 address in square brackets is not an
        // IPv6 literal. Neither can be parsed, so both scopes end the request with a Transfer
        // error whose message starts as shown.
        if (c.status == 0) {
            ASSERT_FALSE(response.has_value()) << c.location;
            EXPECT_EQ(response.error().kind, Error::Kind::Transfer) << c.location;
            EXPECT_EQ(response.error().status, 0) << c.location;
            EXPECT_TRUE(response.error().message.starts_with(
                "request to " + server.base() + "/from/" + std::to_string(i) +
                " failed: it redirects to an address that is not a URL ("))
                << response.error().message;
            continue;
        }
        ASSERT_TRUE(response.has_value()) << c.location << ": " << response.error().message;
        EXPECT_EQ(response->status, c.status) << c.location;
        EXPECT_EQ(response->body, c.body) << c.location;
        // When the redirect is not followed, the response's url remains the /from/N address that
        // was requested.
        if (c.status == 307) {
            EXPECT_EQ(response->header("location"), c.location);
            EXPECT_EQ(response->url, server.base() + "/from/" + std::to_string(i));
        }
    }
}

// Under the Secure scope a redirect may lead to another origin, but what the caller added to
// the request stays behind; the body of a 307 goes on, as the status asks.
TEST_F(HttpClientTest, TheCallersHeadersNeverGoToAnotherOrigin) {
    RawServer elsewhere([](const std::string&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
                           "elsewhere");
    });
    ASSERT_TRUE(elsewhere.start("127.0.0.2", server.port())) << "127.0.0.2 is not usable here";
    const std::string target = elsewhere.base() + "/token";
    server.routes().Post("/away", [target](const httplib::Request&, httplib::Response& answer) {
        answer.set_redirect(target, 307);
    });
    auto request = Request::post_json(server.base() + "/away", R"({"a":1})");
    request.header("X-Secret", "s");
    request.header("Authorization", "Bearer t");
    // The client is built with default options. The expected body shows that its redirect scope
    // lets this 307 reach the other origin.
    auto response = fw::block_on(make_client().send(std::move(request)));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "elsewhere");
    EXPECT_EQ(response->url, target);
    // Exactly one head is recorded, the one the redirected POST sent. It keeps the POST method
    // because the status is 307, drops both headers the caller added, and still carries the
    // client's own User-Agent.
    auto heads = elsewhere.heads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_TRUE(heads[0].starts_with("POST /token HTTP/1.1\r\n")) << heads[0];
    EXPECT_EQ(heads[0].find("X-Secret"), std::string::npos) << heads[0];
    EXPECT_EQ(heads[0].find("Authorization"), std::string::npos) << heads[0];
    EXPECT_NE(heads[0].find("User-Agent: TestAgent/1.0\r\n"), std::string::npos) << heads[0];
}

TEST_F(HttpClientTest, RedirectsChangeTheMethodByTheirStatus) {
    // The status taken from the path becomes the redirect's status, so one route serves all five
    // cases.
    server.routes().Post(R"(/to-method/(\d+))",
                         [](const httplib::Request& request, httplib::Response& answer) {
                             answer.set_redirect("/method", std::stoi(request.matches[1]));
                         });
    auto method = [](const httplib::Request& request, httplib::Response& answer) {
        answer.set_content(request.method + "|" + request.body, "text/plain");
    };
    server.routes().Get("/method", method);
    server.routes().Post("/method", method);
    struct Case {
        int status;
        std::string answer;
    };
    // 301, 302 and 303 turn the POST into a GET with no body, which the answer shows as "GET|".
    // 307 and 308 repeat the POST together with its body.
    for (const Case& c : {Case{301, "GET|"}, Case{302, "GET|"}, Case{303, "GET|"},
                          Case{307, R"(POST|{"a":1})"}, Case{308, R"(POST|{"a":1})"}}) {
        auto response = fw::block_on(make_client().send(Request::post_json(
            server.base() + "/to-method/" + std::to_string(c.status), R"({"a":1})")));
        ASSERT_TRUE(response.has_value()) << c.status << ": " << response.error().message;
        EXPECT_EQ(response->body, c.answer) << c.status;
        EXPECT_EQ(response->url, server.base() + "/method") << c.status;
    }
}

TEST_F(HttpClientTest, RedirectsBeyondTheLimitFailAndNoLimitMeansNoneAreFollowed) {
    // Redirects to itself forever, so only the limit can end the chain.
    server.routes().Get("/again", [](const httplib::Request&, httplib::Response& answer) {
        answer.set_redirect("/again");
    });
    ClientOptions options;
    // After two redirects have been followed, the third is refused, and the message carries that
    // count.
    options.max_redirects = 2;
    auto response = fw::block_on(make_client(options).send(Request::get(server.base() + "/again")));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::Transfer);
    EXPECT_EQ(response.error().message,
              "request to " + server.base() + "/again failed: Maximum (2) redirects followed");
    // With a limit of zero no redirect is followed, and the 302 arrives as the answer with its
    // Location intact.
    options.max_redirects = 0;
    response = fw::block_on(make_client(options).send(Request::get(server.base() + "/moved")));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->header("location"), "/hello");
}

// Only 301, 302, 303, 307 and 308 lead elsewhere, as in browsers; any other 3xx with a
// Location is the answer itself, body and all.
TEST_F(HttpClientTest, OnlyTheFiveRedirectStatusesAreFollowed) {
    // Sets whichever status the path names, always with a Location and a body, so only the status
    // decides whether the redirect is followed.
    server.routes().Get(R"(/status/(\d+))",
                        [](const httplib::Request& request, httplib::Response& answer) {
                            answer.status = std::stoi(request.matches[1]);
                            answer.set_header("Location", "/hello");
                            answer.set_content("the answer itself", "text/plain");
                        });
    struct Case {
        int status;
        bool followed;
    };
    for (const Case& c :
         {Case{300, false}, Case{301, true}, Case{302, true}, Case{303, true}, Case{305, false},
          Case{306, false}, Case{307, true}, Case{308, true}, Case{399, false}}) {
        const std::string url = server.base() + "/status/" + std::to_string(c.status);
        auto response = fw::block_on(make_client().send(Request::get(url)));
        ASSERT_TRUE(response.has_value()) << c.status << ": " << response.error().message;
        if (c.followed) {
            EXPECT_EQ(response->status, 200) << c.status;
            EXPECT_EQ(response->body, "hello there") << c.status;
            continue;
        }
        // An unfollowed 3xx keeps its own status, body, url and Location.
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->body, "the answer itself") << c.status;
        EXPECT_EQ(response->url, url);
        EXPECT_EQ(response->header("location"), "/hello") << c.status;
    }
}

// A status is exactly three digits followed by a space or the end of the line; an answer whose
// status line has none is not HTTP, however close it comes.
TEST(HttpClient, AnAnswerWithoutAReadableStatusLineIsAnUnexpectedAnswer) {
    // The cases are, in order: a four-digit status, a status with no space after it, a two-digit
    // status, a banner of another protocol, a lower-case protocol name, and a lower-case status
    // line arriving after a valid 100 interim answer. Each is refused with status 0, since no
    // readable head ever arrived.
    for (const char* answer :
         {"HTTP/1.1 3020 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n",
          "HTTP/1.1 200OK\r\nContent-Length: 2\r\n\r\nok",
          "HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\nok", "SSH-2.0-OpenSSH_9.2\r\n",
          "http/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
          "HTTP/1.1 100 Continue\r\n\r\nhttp/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}) {
        // A new raw server for each case, giving the same answer whatever the request.
        RawServer server([answer](const std::string&) { return std::string(answer); });
        ASSERT_TRUE(server.start());
        auto response = fw::block_on(make_client().send(Request::get(server.base() + "/x")));
        ASSERT_FALSE(response.has_value()) << answer;
        EXPECT_EQ(response.error().kind, Error::Kind::Transfer) << answer;
        EXPECT_EQ(response.error().status, 0) << answer;
        EXPECT_TRUE(response.error().message.starts_with(
            "request to " + server.base() + "/x failed: the answer's status line is not HTTP ("))
            << response.error().message;
    }
}

// A line is a status line only where a head begins: inside a head, or after it, one that looks
// like a status line is a header or a trailer, and never sends the request anywhere else.
TEST(HttpClient, ALineThatLooksLikeAStatusLineIsOneOnlyWhereAHeadBegins) {
    RawServer elsewhere([](const std::string&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nprobe");
    });
    ASSERT_TRUE(elsewhere.start("127.0.0.2"));
    const std::string location = "Location: " + elsewhere.base() + "/x\r\n";
    struct Case {
        std::string answer;
        std::string header; // a header the answer must carry, as "name=value"
    };
    // The cases are, in order: a header named like a 302 status line inside a 200 head; a header
    // named "HTTP/2"; a trailer after a chunked body, announced by a Trailer header; and a header
    // named like a 301 status line in the final head after a 100 interim answer. Each must come
    // through as an ordinary header on a 200 answer.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nHTTP/1.1 302 Found: x\r\n" + location +
             "Content-Length: 5\r\n\r\nhello",
         "HTTP/1.1 302 Found=x"},
        {"HTTP/1.1 200 OK\r\nHTTP/2: y\r\nContent-Length: 5\r\n\r\nhello", "HTTP/2=y"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: HTTP/1.1 302 Found\r\n\r\n"
         "5\r\nhello\r\n0\r\nHTTP/1.1 302 Found: x\r\n" +
             location + "\r\n",
         "Trailer=HTTP/1.1 302 Found"},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nHTTP/1.1 301 Moved: z\r\n" + location +
             "Content-Length: 5\r\n\r\nhello",
         "HTTP/1.1 301 Moved=z"},
    };
    for (const Case& c : cases) {
        RawServer server([&](const std::string&) { return c.answer; });
        ASSERT_TRUE(server.start());
        auto response = fw::block_on(make_client().send(Request::get(server.base() + "/x")));
        // The Location header sits on a 200 answer, and a 200 is never followed. The answer's url
        // therefore stays on /x.
        ASSERT_TRUE(response.has_value()) << c.answer << "\n" << response.error().message;
        EXPECT_EQ(response->status, 200) << c.answer;
        EXPECT_EQ(response->body, "hello") << c.answer;
        EXPECT_EQ(response->url, server.base() + "/x") << c.answer;
        // Splits the expected header at the first '='. For example "HTTP/2=y" gives the name
        // "HTTP/2" and the value "y". None of the names contains '=', so the first one is the
        // separator.
        const auto equals = c.header.find('=');
        EXPECT_EQ(response->header(c.header.substr(0, equals)), c.header.substr(equals + 1))
            << c.answer;
    }
    // Checked once after all cases, so none of them may have reached the other server.
    EXPECT_EQ(elsewhere.connections(), 0);
}

// The status counts only from a head that ended: an answer cut off inside its head is a
// dropped connection, however much of the head had arrived.
TEST(HttpClient, AnAnswerCutOffInsideItsHeadIsADroppedConnection) {
    // The cases are, in order: an answer cut inside a header name, one cut after the status line,
    // one cut after a full header line, and one cut in the final head that follows a 100 interim
    // answer. All end before the blank line, so the error reports status 0 even though "200"
    // arrived.
    for (const char* answer :
         {"HTTP/1.1 200 OK\r\nContent-Le", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nX-A: b\r\n",
          "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n"}) {
        RawServer server([answer](const std::string&) { return std::string(answer); });
        ASSERT_TRUE(server.start());
        auto response = fw::block_on(make_client().send(Request::get(server.base() + "/x")));
        ASSERT_FALSE(response.has_value()) << answer;
        EXPECT_EQ(response.error().kind, Error::Kind::Transfer) << answer;
        EXPECT_EQ(response.error().status, 0) << answer;
        EXPECT_EQ(response.error().message,
                  "request to " + server.base() +
                      "/x failed: the connection dropped before the answer's head ended")
            << answer;
    }
}

// The requests of one client, and of its copies, share its connections: each request after the
// first goes out on the connection the first one opened; another client opens its own.
TEST_F(HttpClientTest, RequestsOfOneClientShareItsConnection) {
    // The route runs on server threads while the test reads the list afterwards, so every access
    // goes through the mutex. A connection is recognised by the client-side port it came from.
    std::mutex mutex;
    std::vector<int> ports;
    server.routes().Get("/port", [&](const httplib::Request& request, httplib::Response& answer) {
        {
            std::lock_guard lock(mutex);
            ports.push_back(request.remote_port);
        }
        answer.set_content("port", "text/plain");
    });
    const std::string url = server.base() + "/port";
    Client client = make_client();
    // A copy shares the original's connections, so requests sent through either one can reuse the
    // same connection.
    Client copy = client;
    ASSERT_TRUE(fw::block_on(client.send(Request::get(url))).has_value());
    ASSERT_TRUE(fw::block_on(copy.send(Request::get(url))).has_value());
    // The lambda captures nothing and takes its arguments by value, so the coroutine frame holds
    // its own copies of both clients and the URL while it runs. The two requests are sent one
    // after the other, not at the same time.
    auto both = fw::block_on([](Client one, Client two, std::string to) -> asio::awaitable<bool> {
        auto first = co_await one.send(Request::get(to));
        auto second = co_await two.send(Request::get(to));
        co_return first.has_value() && second.has_value();
    }(client, copy, url));
    ASSERT_TRUE(both);
    // A client made fresh opens its own connection, so this fifth request arrives from another
    // port.
    ASSERT_TRUE(fw::block_on(make_client().send(Request::get(url))).has_value());
    std::lock_guard lock(mutex);
    ASSERT_EQ(ports.size(), 5u);
    // Requests 0 to 3 came from the client and its copy, so they all share the first request's
    // port.
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(ports[i], ports[0]) << "request " << i;
    EXPECT_NE(ports[4], ports[0]);
}

// Requests wait without holding a thread: on a runtime of one thread, requests that wait for
// a server that has not answered leave room for another that completes meanwhile.
TEST_F(HttpClientTest, WaitingRequestsHoldNoRuntimeThread) {
    // Each held handler blocks until the promise is fulfilled, for at most 30 seconds. A
    // shared_future is used because every handler needs a copy of its own.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server.routes().Get("/held", [released](const httplib::Request&, httplib::Response& answer) {
        released.wait_for(30s);
        answer.set_content("held", "text/plain");
    });
    // One thread only, so if a waiting request occupied that thread the quick request could not
    // run.
    fw::Runtime runtime(1);
    Client client = make_client();
    using Result = std::expected<fw::http::Response, Error>;
    // Spawns the send on the runtime and hands back a future for its result. The promise is held
    // by a shared_ptr, so it stays alive inside the coroutine after start returns.
    auto start = [&](std::string path) {
        auto done = std::make_shared<std::promise<Result>>();
        auto answer = done->get_future();
        runtime.spawn([](Client sender, std::string url,
                         std::shared_ptr<std::promise<Result>> to) -> asio::awaitable<void> {
            to->set_value(co_await sender.send(Request::get(url)));
        }(client, server.base() + path, done));
        return answer;
    };
    std::vector<std::future<Result>> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(start("/held"));
    // Started after the four held requests, so it can only finish while they are still waiting if
    // waiting requests leave the runtime thread free.
    auto quick = start("/hello");
    auto answer = quick.get();
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->body, "hello there");
    // A zero wait returns timeout as long as the held requests have not answered yet. This shows
    // that the quick answer finished while they were still pending.
    for (auto& waiting : held)
        EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
    // Lets the held handlers answer, after which every held future must complete with the "held"
    // body.
    release.set_value();
    for (auto& waiting : held) {
        auto result = waiting.get();
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->body, "held");
    }
}

TEST(HttpClient, RefusedConnectionIsAConnectFailure) {
    auto response = fw::block_on(make_client().send(
        Request::get("http://127.0.0.1:" + std::to_string(closed_port()) + "/")));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::Connect);
    EXPECT_EQ(response.error().status, 0);
}

TEST(HttpClient, UnusableUrlsAndHeadersAreRefused) {
    Client client = make_client();
    // These are text with no scheme, a scheme the client does not take, and an empty string. All
    // of them are refused as InvalidUrl.
    for (const char* url : {"not a url", "ftp://127.0.0.1/file", ""}) {
        auto response = fw::block_on(client.send(Request::get(url)));
        ASSERT_FALSE(response.has_value()) << url;
        EXPECT_EQ(response.error().kind, Error::Kind::InvalidUrl) << url;
    }
    // A header value holding a line break is refused with the same InvalidUrl kind, not reported
    // as a failure to connect to port 1.
    auto response =
        fw::block_on(client.send(Request::get("http://127.0.0.1:1/").header("X-Bad", "a\r\nb: c")));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::InvalidUrl);
}

TEST(HttpClient, UserAgentWithALineBreakCannotMakeAClient) {
    ClientOptions options;
    // The line break would start a header of its own, so create refuses the options with a Build
    // error and no client is made.
    options.user_agent = "Agent\r\nX-Injected: 1";
    auto client = Client::create(options);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().kind, Error::Kind::Build);
}

// Makes a fresh test CA and a server certificate for each test, then serves HTTPS with them.
// TearDown resets the server before removing the CA, so the server is gone before its CA material
// is removed.
class HttpsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = signin_test::TestCa::make();
        ASSERT_TRUE(made.has_value()) << "openssl could not make the test CA";
        ca = *made;
        // Built through a pointer because the server needs the certificate and key, which exist
        // only once the CA has been made.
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
    // The test CA is added as an extra authority on top of the built-in roots; without it the
    // server's certificate is unknown, as the later test shows.
    auto response = fw::block_on(make_client(options_for(fw::http::Trust::BuiltInRoots, ca.ca_pem))
                                     .send(Request::get(server->base("https") + "/hello")));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "secure hello");
}

TEST_F(HttpsTest, SystemTrustPlusTheTestCaReachTheServer) {
    auto response = fw::block_on(make_client(options_for(fw::http::Trust::System, ca.ca_pem))
                                     .send(Request::get(server->base("https") + "/hello")));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "secure hello");
}

// The plain server's counter is read only after the request has ended, and the expected count is
// zero.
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
    auto response =
        fw::block_on(make_client(options_for(fw::http::Trust::BuiltInRoots, ca.ca_pem))
                         .send(Request::post_json(server->base("https") + "/token", R"({"a":1})")));
    // Leaving https for http is refused as a Connect failure whose message says the target is not
    // https. Because of that, the plain server is never reached.
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::Connect);
    EXPECT_NE(response.error().message.find("not https"), std::string::npos)
        << response.error().message;
    EXPECT_EQ(reached, 0);
}

TEST_F(HttpsTest, UnknownAuthorityIsRefusedInEitherTrustMode) {
    // No extra authority is given, so in both trust modes the server's certificate comes from an
    // unknown issuer and the connection fails.
    for (auto trust : {fw::http::Trust::BuiltInRoots, fw::http::Trust::System}) {
        auto response = fw::block_on(
            make_client(options_for(trust)).send(Request::get(server->base("https") + "/hello")));
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().kind, Error::Kind::Connect) << response.error().message;
    }
}

TEST(HttpClient, ExtraAuthorityThatIsNotPemCannotMakeAClient) {
    // Text that is not PEM fails at create with a Build error, before any request is sent.
    auto client = Client::create(options_for(fw::http::Trust::BuiltInRoots, "not a certificate"));
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().kind, Error::Kind::Build);
}

} // namespace
