// The API client against a local API server: the exchange request, every kind of answer and
// failure, and the sentence each one gives.
#include <orvane_client/api.hpp>

#include <framework/base/runtime.hpp>

#include <gtest/gtest.h>
#include <local_server.hpp>
#include <raw_server.hpp>
#include <test_ca.hpp>

#include <memory>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;
using orvane_client::api::ApiError;
using orvane_client::api::Client;
using orvane_client::api::ErrorKind;
using orvane_client::types::Session;
using signin_test::LocalServer;

namespace {

// The one answer body that Session reads here: a string token, a user with id, email, name and
// role, and a workspace with id and name. Other tests build broken answers from it, such as the
// same text with trailing words, with its last brace cut off, or after enough spaces to reach 2
// MiB.
const std::string VALID_SESSION =
    R"({"token":"tok-123","user":{"id":"u","email":"e@x","name":"N","role":"r"},)"
    R"("workspace":{"id":"w","name":"W"}})";

// The parts of one request that the handler copies under the mutex, so the test thread can compare
// them after the client's call has returned.
struct Seen {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
};

// An API server whose answer the test sets, recording the last request.
class ApiServer {
  public:
    // Registers the two fixed GET paths before the catch-all routes. The handler copies the delay
    // under the lock and waits outside it, so answer() and seen() on the test thread are not
    // blocked during the wait. It then takes the lock again to record the request and build the
    // answer from the same set of values.
    ApiServer() {
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            std::chrono::milliseconds wait{};
            {
                std::lock_guard lock(mutex_);
                wait = delay_;
            }
            // The default delay is zero, so the handler only waits after delay() has been called.
            if (wait.count() > 0)
                server.pause(wait);
            std::lock_guard lock(mutex_);
            seen_ = Seen{request.method, request.path, request.body, request.headers};
            response.status = status_;
            // Content is set for every answer except a 204 with an empty body. For example, the
            // 400 case with an empty body and text/plain still gets an empty body of that type.
            if (!body_.empty() || status_ != 204)
                response.set_content(body_, content_type_);
        };
        // Sends a status of 200 and the first 5 bytes of a JSON body, then holds the body for 5 s
        // before finishing it. A client with a 400 ms limit therefore has the head but only part
        // of the body.
        server.routes().Get(
            "/stall-body", [this](const httplib::Request&, httplib::Response& response) {
                response.set_chunked_content_provider("application/json",
                                                      [this](std::size_t, httplib::DataSink& sink) {
                                                          sink.write("{\"tok", 5);
                                                          server.pause(5s);
                                                          sink.done();
                                                          return true;
                                                      });
            });
        // Holds the whole answer for 30 s, so a 300 ms limit runs out before any head arrives.
        server.routes().Get("/silent",
                            [this](const httplib::Request&, httplib::Response& response) {
                                server.pause(30s);
                                response.set_content(VALID_SESSION, "application/json");
                            });
        // Registered last: cpp-httplib tries routes in order.
        server.routes().Post(".*", handler);
        server.routes().Get(".*", handler);
    }
    // The handlers use the members below: stop the server while they still exist.
    ~ApiServer() { server.stop(); }
    // The route handlers hold `this`, so the object must stay at one address while its server
    // runs.
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    // Answers only after `delay` (or when the server stops).
    void delay(std::chrono::milliseconds value) {
        std::lock_guard lock(mutex_);
        delay_ = value;
    }
    // Sets the status, body and content type of every later answer until it is called again. The
    // table tests call it once per case.
    void answer(int status, std::string body, std::string content_type = "application/json") {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
        content_type_ = std::move(content_type);
    }
    // Returns a copy of the last request, taken under the lock. Before any request arrives it is
    // an empty Seen.
    Seen seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    LocalServer server;

  private:
    std::mutex mutex_;
    std::chrono::milliseconds delay_{};
    // The defaults are a 200 with VALID_SESSION as JSON, so a test that sets nothing gets a
    // successful exchange.
    int status_ = 200;
    std::string body_ = VALID_SESSION;
    std::string content_type_ = "application/json";
    Seen seen_;
};

// Each test gets its own ApiServer. SetUp starts it, and a failed start ends the test before it
// sends anything.
class ApiClientTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(api.server.start()); }

    // `base_suffix` is appended to the server's base URL. The agent string given here is the one
    // the header test expects to see in User-Agent.
    Client client(const std::string& base_suffix = "") {
        auto made = Client::with_agent(api.server.base() + base_suffix, "OrvaneChatDesktop/0.2.1");
        EXPECT_TRUE(made.has_value());
        return *made;
    }

    ApiServer api;
};

// A token is set before the exchange to show two things: the exchange sends no Authorization
// header even though the client holds a token, and the session's token replaces the old one.
TEST_F(ApiClientTest, ExchangeSendsTheTwoKeyBodyAnonymouslyAndKeepsTheToken) {
    Client c = client();
    c.set_token("old-token");
    auto session = fw::block_on(c.exchange_handoff("the-code", "the-verifier"));
    ASSERT_TRUE(session.has_value()) << session.error().message;
    EXPECT_EQ(session->token, "tok-123");
    EXPECT_EQ(c.token(), "tok-123");

    Seen seen = api.seen();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/v1/auth/handoff/exchange");
    // The exact bytes are compared: "code" comes before "verifier", and there is no whitespace.
    EXPECT_EQ(seen.body, R"({"code":"the-code","verifier":"the-verifier"})");
    auto header = [&](const char* name) {
        auto it = seen.headers.find(name);
        return it == seen.headers.end() ? std::string("<none>") : it->second;
    };
    EXPECT_EQ(header("User-Agent"), "OrvaneChatDesktop/0.2.1");
    EXPECT_EQ(header("accept"), "application/json");
    EXPECT_EQ(header("Content-Type"), "application/json");
    EXPECT_EQ(header("Authorization"), "<none>");
}

TEST_F(ApiClientTest, BaseWithTrailingSlashesGivesTheSameUrls) {
    // The suffixes have zero, one and three trailing slashes. Each one must give
    // "/api/v1/auth/handoff/exchange", both from url() and on the wire.
    for (const char* suffix : {"/api", "/api/", "/api///"}) {
        Client c = client(suffix);
        EXPECT_EQ(c.url("/auth/handoff/exchange"),
                  api.server.base() + "/api/v1/auth/handoff/exchange");
        ASSERT_TRUE(fw::block_on(c.exchange_handoff("c", "v")).has_value());
        EXPECT_EQ(api.seen().path, "/api/v1/auth/handoff/exchange");
    }
}

TEST_F(ApiClientTest, BearerTokenOnlyOnRequestsThatAreNotAnonymous) {
    Client c = client();
    // The result is discarded because only the headers matter. Each call overwrites `seen`, so
    // each call reads back its own request.
    auto request = [&](bool anonymous) {
        (void)fw::block_on(c.send<Session>(fw::http::Request::get(c.url("/me")), anonymous));
        auto headers = api.seen().headers;
        auto it = headers.find("Authorization");
        return it == headers.end() ? std::string("<none>") : it->second;
    };
    // The three calls are: no token gives no header; a token on a request that is not anonymous
    // gives "Bearer abc"; the same token on an anonymous request gives no header again.
    EXPECT_EQ(request(false), "<none>");
    c.set_token("abc");
    EXPECT_EQ(request(false), "Bearer abc");
    EXPECT_EQ(request(true), "<none>");
}

// Each row gives a status, a body and a content type, and the kind, message and code expected from
// them. The message comes from "error" only when it is a string; otherwise it is "Orvane answered
// N.". The last row puts 2 MiB of spaces before valid JSON and still gets the plain sentence.
TEST_F(ApiClientTest, StatusesAndErrorBodiesGiveKindMessageAndCode) {
    struct Case {
        int status;
        std::string body;
        std::string content_type;
        ErrorKind kind;
        std::string message;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {401, R"({"error":"That link has expired.","code":"expired"})", "application/json",
         ErrorKind::Unauthorized, "That link has expired.", "expired"},
        {500, "<html><body>Internal error</body></html>", "text/html", ErrorKind::Server,
         "Orvane answered 500.", std::nullopt},
        {400, "", "text/plain", ErrorKind::Rejected, "Orvane answered 400.", std::nullopt},
        {402, R"({"error":null})", "application/json", ErrorKind::Rejected, "Orvane answered 402.",
         std::nullopt},
        {403, R"({"error":1})", "application/json", ErrorKind::Forbidden, "Orvane answered 403.",
         std::nullopt},
        {404, R"({"error":"Gone."})", "application/json", ErrorKind::NotFound, "Gone.",
         std::nullopt},
        {429, R"({"error":"Slow down."})", "application/json", ErrorKind::RateLimited, "Slow down.",
         std::nullopt},
        {499, "{}", "application/json", ErrorKind::Rejected, "Orvane answered 499.", std::nullopt},
        {503, R"({"error":"Down for a moment."})", "application/json", ErrorKind::Server,
         "Down for a moment.", std::nullopt},
        {500, std::string(2 * 1024 * 1024, ' ') + R"({"error":"hidden"})", "application/json",
         ErrorKind::Server, "Orvane answered 500.", std::nullopt},
    };
    for (const Case& c : cases) {
        api.answer(c.status, c.body, c.content_type);
        // A fresh client per case starts without a token, so the check below shows that this
        // failed exchange stored none.
        Client fresh = client();
        auto result = fw::block_on(fresh.exchange_handoff("c", "v"));
        ASSERT_FALSE(result.has_value()) << c.status;
        EXPECT_EQ(result.error().kind, c.kind) << c.status;
        EXPECT_EQ(result.error().status, c.status);
        EXPECT_EQ(result.error().message, c.message) << c.status;
        EXPECT_EQ(result.error().code, c.code) << c.status;
        EXPECT_FALSE(fresh.token().has_value()) << "a failed exchange stores no token";
    }
}

// Each of these bodies arrives with status 200 and must fail. They are: empty; null; not JSON; a
// user without email; a numeric token; a duplicated token key; trailing text; a missing last
// brace; arrays nested 100001 deep; and VALID_SESSION padded to exactly 2 MiB (2097152 bytes).
TEST_F(ApiClientTest, SuccessThatIsNotASessionIsAServerError) {
    const std::string user = R"({"id":"u","email":"e@x","name":"N","role":"r"})";
    const std::string workspace = R"({"id":"w","name":"W"})";
    const std::string bodies[] = {
        "",
        "null",
        "not json",
        R"({"token":"t","user":{"id":"u","name":"N","role":"r"},"workspace":)" + workspace + "}",
        R"({"token":5,"user":)" + user + R"(,"workspace":)" + workspace + "}",
        R"({"token":"a","token":"b","user":)" + user + R"(,"workspace":)" + workspace + "}",
        VALID_SESSION + " trailing",
        VALID_SESSION.substr(0, VALID_SESSION.size() - 1),
        "[" + std::string(100000, '[') + std::string(100000, ']') + "]",
        std::string(2 * 1024 * 1024 - VALID_SESSION.size(), ' ') + VALID_SESSION,
    };
    for (const std::string& body : bodies) {
        api.answer(200, body);
        Client fresh = client();
        auto result = fw::block_on(fresh.exchange_handoff("c", "v"));
        // Only the first 80 characters label a failure, because some bodies are megabytes long.
        ASSERT_FALSE(result.has_value()) << body.substr(0, 80);
        EXPECT_EQ(result.error().kind, ErrorKind::Server);
        EXPECT_EQ(result.error().status, 200);
        EXPECT_EQ(result.error().message, orvane_client::api::UNREADABLE_MESSAGE);
        EXPECT_FALSE(result.error().code.has_value());
        EXPECT_FALSE(fresh.token().has_value());
    }
}

// Status 201 counts as success. Unknown members at every level are ignored, and null is accepted
// for title, avatar_url and kind.
TEST_F(ApiClientTest, ExtraMembersAndNullOptionalsAreAccepted) {
    api.answer(201,
               R"({"token":"t","extra":[1,{"x":null}],"user":{"id":"u","email":"e","name":"n",)"
               R"("role":"r","title":null,"avatar_url":null,"more":1},"workspace":{"id":"w",)"
               R"("name":"n","kind":null,"z":{}}})");
    auto result = fw::block_on(client().exchange_handoff("c", "v"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->token, "t");
}

TEST_F(ApiClientTest, InvalidUtf8BecomesReplacementCharacters) {
    // The 0xFF byte cannot occur in UTF-8. The read still succeeds, and the byte becomes EF BF BD,
    // the UTF-8 form of U+FFFD.
    api.answer(200, "{\"token\":\"a\xff"
                    "b\",\"user\":{\"id\":\"u\",\"email\":\"e\",\"name\":\"n\","
                    "\"role\":\"r\"},\"workspace\":{\"id\":\"w\",\"name\":\"n\"}}");
    auto result = fw::block_on(client().exchange_handoff("c", "v"));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->token, "a\xEF\xBF\xBD"
                             "b");
}

// /silent answers only after 30 s, so the 300 ms limit passes first. Status 0 shows that no head
// arrived.
TEST_F(ApiClientTest, SilenceBeyondTheLimitIsATimeout) {
    auto result = fw::block_on(client().send_timed<Session>(
        fw::http::Request::get(api.server.base() + "/silent"), 300ms, true));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Timeout);
    EXPECT_EQ(result.error().status, 0);
    EXPECT_EQ(result.error().message, "Orvane took too long to answer.");
}

// The head with 200 arrived before the body stalled. The result is a Network error that keeps that
// status, not a Timeout.
TEST_F(ApiClientTest, BodyThatBreaksOffIsANetworkErrorWithTheStatus) {
    auto result = fw::block_on(client().send_timed<Session>(
        fw::http::Request::get(api.server.base() + "/stall-body"), 400ms, true));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Network);
    EXPECT_EQ(result.error().status, 200);
    EXPECT_EQ(result.error().message, "The connection dropped. Try again.");
}

TEST(ApiClient, RefusedConnectionAndBadAddressAreNetworkErrors) {
    // A port that was just listening and is now stopped refuses connections without depending on
    // any outside address.
    LocalServer closed;
    ASSERT_TRUE(closed.start());
    std::string base = closed.base();
    closed.stop();
    // The three addresses are a refused port, text that is not a URL, and an IPv6 host whose
    // bracket is never closed. with_agent accepts all three; each one fails only when the request
    // is made, with status 0 and answered() false.
    for (const std::string& address :
         {base, std::string("not a url"), std::string("http://[::1")}) {
        auto c = Client::with_agent(address, "A/1");
        ASSERT_TRUE(c.has_value());
        auto result = fw::block_on(c->exchange_handoff("c", "v"));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, ErrorKind::Network) << address;
        EXPECT_EQ(result.error().status, 0);
        EXPECT_EQ(result.error().message, "Can't reach Orvane. Check your connection.");
        EXPECT_FALSE(result.error().answered());
    }
}

TEST(ApiClient, AgentThatIsNotAHeaderValueCannotMakeAClient) {
    // A line break cannot be part of a header value, so with_agent returns the error text "http
    // client" instead of a client.
    auto c = Client::with_agent("http://127.0.0.1:1", "Agent\nX: y");
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), "http client");
}

TEST(ApiClient, HttpsServerTrustedThroughTheTestAuthority) {
    auto ca = signin_test::TestCa::make();
    ASSERT_TRUE(ca.has_value());
    LocalServer server(ca->server_cert, ca->server_key);
    server.routes().Post("/v1/auth/handoff/exchange",
                         [](const httplib::Request&, httplib::Response& response) {
                             response.set_content(VALID_SESSION, "application/json");
                         });
    ASSERT_TRUE(server.start());

    // Only this client is given the test authority's certificate. The client made with with_agent
    // below lacks it, so its TLS connection fails, and that failure is reported as a Network
    // error.
    fw::http::ClientOptions trusting;
    trusting.user_agent = "A/1";
    trusting.extra_trusted_ca_pem = ca->ca_pem;
    auto trusted = Client::with_options(server.base("https"), trusting);
    ASSERT_TRUE(trusted.has_value());
    auto session = fw::block_on(trusted->exchange_handoff("c", "v"));
    ASSERT_TRUE(session.has_value()) << session.error().message;

    auto untrusted = Client::with_agent(server.base("https"), "A/1");
    ASSERT_TRUE(untrusted.has_value());
    auto refused = fw::block_on(untrusted->exchange_handoff("c", "v"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ErrorKind::Network);
    server.stop();
    ca->remove();
}

// A redirect to another origin is not followed, over plain http or TLS: the one-time code, the
// verifier and the token never reach the other server, and the redirect is an answer like any
// other status. A redirect on the API server's own origin is still followed.
TEST(ApiClient, RedirectsNeverTakeTheCodeOrTheTokenToAnotherOrigin) {
    auto ca = signin_test::TestCa::make();
    ASSERT_TRUE(ca.has_value());
    // Each scheme gets a fresh probe and API server built by make_server, and both use the test
    // certificate over https.
    for (const std::string scheme : {"http", "https"}) {
        auto make_server = [&] {
            return scheme == "https"
                       ? std::make_unique<LocalServer>(ca->server_cert, ca->server_key)
                       : std::make_unique<LocalServer>();
        };
        auto probe = make_server();
        // Guards `probed`, `redirect_status` and `redirect_to`. These are shared by the handlers
        // on the server threads and the test thread.
        std::mutex mutex;
        std::vector<std::string> probed;
        auto record = [&](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            // The method, path, body and Authorization value are recorded, so a leaked code,
            // verifier or token would show in the failure message.
            probed.push_back(request.method + " " + request.path + " " + request.body + " " +
                             request.get_header_value("Authorization"));
            response.set_content(VALID_SESSION, "application/json");
        };
        probe->routes().Post(".*", record);
        probe->routes().Get(".*", record);
        ASSERT_TRUE(probe->start());

        auto api = make_server();
        // The probe listens on its own port, so this URL is another origin than the API server's.
        const std::string elsewhere = probe->base(scheme);
        int redirect_status = 0;
        std::string redirect_to;
        api->routes().Post("/v1/auth/handoff/exchange",
                           [&](const httplib::Request&, httplib::Response& response) {
                               std::lock_guard lock(mutex);
                               response.set_redirect(redirect_to, redirect_status);
                           });
        api->routes().Post("/v1/here", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(VALID_SESSION, "application/json");
        });
        api->routes().Get("/v1/me", [&](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(elsewhere + "/me", 307);
        });
        ASSERT_TRUE(api->start());

        fw::http::ClientOptions options;
        options.user_agent = "A/1";
        options.extra_trusted_ca_pem = ca->ca_pem;
        struct Case {
            int status;
            std::string to;
            bool passes;
        };
        // The first four rows redirect to the probe with 307, 308, 302 and 301, and must fail. The
        // last row is a relative 307 to "/v1/here" on the same origin; it is followed and reads
        // VALID_SESSION.
        for (const Case& c :
             {Case{307, elsewhere + "/steal", false}, Case{308, elsewhere + "/steal", false},
              Case{302, elsewhere + "/steal", false}, Case{301, elsewhere + "/steal", false},
              Case{307, "/v1/here", true}}) {
            {
                std::lock_guard lock(mutex);
                redirect_status = c.status;
                redirect_to = c.to;
            }
            // A new client per row starts without a token, so the token check after a failure is
            // not affected by an earlier row.
            auto client = Client::with_options(api->base(scheme), options);
            ASSERT_TRUE(client.has_value());
            auto result = fw::block_on(client->exchange_handoff("the-code", "the-verifier"));
            const std::string label = scheme + " " + std::to_string(c.status) + " " + c.to;
            ASSERT_EQ(result.has_value(), c.passes) << label;
            if (c.passes)
                continue;
            // A redirect that is not followed is mapped like any other status: 3xx gives Server,
            // with the redirect's own status and sentence.
            EXPECT_EQ(result.error().kind, ErrorKind::Server) << label;
            EXPECT_EQ(result.error().status, c.status) << label;
            EXPECT_EQ(result.error().message, "Orvane answered " + std::to_string(c.status) + ".")
                << label;
            EXPECT_FALSE(client->token().has_value()) << label;
        }
        // A request that carries the token.
        auto client = Client::with_options(api->base(scheme), options);
        ASSERT_TRUE(client.has_value());
        client->set_token("secret-token");
        // Sent as not anonymous, so it carries "Bearer secret-token". Following the redirect would
        // bring that header to the probe.
        auto me =
            fw::block_on(client->send<Session>(fw::http::Request::get(client->url("/me")), false));
        ASSERT_FALSE(me.has_value());
        EXPECT_EQ(me.error().status, 307);
        EXPECT_EQ(me.error().message, "Orvane answered 307.");

        // Checked once after every row and the token request: the probe must have received
        // nothing. On failure, the first request it recorded is printed.
        std::lock_guard lock(mutex);
        EXPECT_TRUE(probed.empty()) << scheme << ": " << (probed.empty() ? "" : probed.front());
        api->stop();
        probe->stop();
    }
    ca->remove();
}

// Locations that another URL parser reads as host 127.0.0.2 are paths on the API server's
// origin for ours, and one that is not a URL ends the exchange: the code and the verifier never
// reach a probe on 127.0.0.2 at the API server's port.
TEST(ApiClient, TheExchangeGoesOnlyWhereOurParserResolvesTheRedirect) {
    LocalServer api;
    ASSERT_TRUE(api.start());
    // The probe answers any request with a complete, valid session. If the client reached it, the
    // exchange would succeed instead of failing.
    signin_test::RawServer probe([](const std::string&) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
               "Content-Length: " +
               std::to_string(VALID_SESSION.size()) + "\r\n\r\n" + VALID_SESSION;
    });
    // The probe uses the API server's port, so only the host tells the two apart.
    ASSERT_TRUE(probe.start("127.0.0.2", api.port())) << "127.0.0.2 is not usable here";
    const std::string p = std::to_string(api.port());
    struct Case {
        int status;
        std::string to;
        ErrorKind kind;
        std::uint16_t answered; // the status the error names
    };
    const std::vector<Case> cases = {
        {307, "http:/127.0.0.2:" + p + "/steal", ErrorKind::NotFound, 404},
        {308, "http:/127.0.0.2:" + p + "/steal", ErrorKind::NotFound, 404},
        {307, "http://127.0.0.1:" + p + "\\@127.0.0.2:" + p + "/steal", ErrorKind::NotFound, 404},
        {308, "http://127.0.0.1:" + p + "\\@127.0.0.2:" + p + "/steal", ErrorKind::NotFound, 404},
        {307, "http://127.0.0.2:" + p + "/steal", ErrorKind::Server, 307},
        {307, "http://127.0.0.2:99999/steal", ErrorKind::Network, 0},
    };
    std::vector<std::string> paths;
    std::mutex mutex;
    // The number in the path picks the row. cases.at() throws on an index outside the table.
    api.routes().Post(R"(/v1/auth/handoff/exchange/(\d+))",
                      [&cases](const httplib::Request& request, httplib::Response& response) {
                          const Case& c = cases.at(std::stoul(request.matches[1]));
                          response.status = c.status;
                          response.set_header("Location", c.to);
                      });
    // Registered after the numbered route, so it only receives requests that route did not take:
    // the redirects that were followed. It records their paths and answers 404.
    api.routes().Post(".*", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        paths.push_back(request.path);
        response.status = 404;
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        auto client = Client::with_agent(api.base(), "A/1");
        ASSERT_TRUE(client.has_value());
        // The exchange's own request, at an address that tells the cases apart.
        fw::json::Writer body;
        body.begin_object().key("code").string("the-code").key("verifier").string("v");
        body.end_object();
        auto result = fw::block_on(client->send<Session>(
            fw::http::Request::post_json(client->url("/auth/handoff/exchange/" + std::to_string(i)),
                                         body.take()),
            true));
        ASSERT_FALSE(result.has_value()) << c.to;
        EXPECT_EQ(result.error().kind, c.kind) << c.to;
        EXPECT_EQ(result.error().status, c.answered) << c.to;
        if (c.kind == ErrorKind::Network) {
            EXPECT_EQ(result.error().message, "Can't reach Orvane. Check your connection.");
        }
        // The count is checked after every row, so a connection to the probe is tied to the row
        // that made it.
        EXPECT_EQ(probe.connections(), 0) << c.to;
    }
    api.stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "/127.0.0.2:" + p + "/steal", "/127.0.0.2:" + p + "/steal",
                         "/@127.0.0.2:" + p + "/steal", "/@127.0.0.2:" + p + "/steal"}));
}

// An answer cut off inside its head is no answer: the exchange cannot reach the server.
TEST(ApiClient, AnAnswerCutOffInsideItsHeadIsNoAnswer) {
    // The reply ends after the status line and half a header name. The 200 in it is not counted as
    // an answer: the status is 0 and the error is Network.
    signin_test::RawServer api(
        [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Le"); });
    ASSERT_TRUE(api.start());
    auto client = Client::with_agent(api.base(), "A/1");
    ASSERT_TRUE(client.has_value());
    auto result = fw::block_on(client->exchange_handoff("c", "v"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Network);
    EXPECT_EQ(result.error().status, 0);
    EXPECT_EQ(result.error().message, "Can't reach Orvane. Check your connection.");
    EXPECT_FALSE(client->token().has_value());
}

// The exchange's own limit is 20 seconds.
TEST_F(ApiClientTest, SilentServerFailsTheExchangeAfterTwentySeconds) {
    // 30 s is beyond the exchange's 20 s limit. The test takes about 20 s, and the 19 s bound
    // leaves slack for the timer. The fixture's destructor stops the server, which ends the
    // remaining wait.
    api.delay(30s);
    auto started = std::chrono::steady_clock::now();
    auto result = fw::block_on(client().exchange_handoff("c", "v"));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Timeout);
    EXPECT_GE(took, 19s);
}

} // namespace
