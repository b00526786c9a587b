// The HTTP client's session and its event loops: requests dropped with a loop that goes away,
// one client asked from two loops, and a transfer that the multi handle refuses.
#include <framework/base/runtime.hpp>
#include <framework/http/detail/transfer.hpp>
#include <framework/http/http.hpp>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <eventually.hpp>
#include <gtest/gtest.h>
#include <local_server.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using fw::http::Client;
using fw::http::ClientOptions;
using fw::http::Error;
using fw::http::Request;
using signin_test::LocalServer;
using Result = std::expected<fw::http::Response, Error>;

namespace {

Client make_client() {
    ClientOptions options;
    options.user_agent = "TestAgent/1.0";
    auto client = Client::create(std::move(options));
    EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().message);
    return *client;
}

asio::awaitable<void> send_to(Client client, Request request,
                              std::shared_ptr<std::promise<Result>> answer) {
    answer->set_value(co_await client.send(std::move(request)));
}

// An event loop on a thread of its own, kept running until it is destroyed.
class LoopThread {
  public:
    LoopThread() : thread_([this] { loop_.run(); }) {}
    ~LoopThread() {
        work_.reset();
        loop_.stop();
        thread_.join();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    std::future<Result> send(const Client& client, Request request) {
        auto answer = std::make_shared<std::promise<Result>>();
        auto result = answer->get_future();
        asio::co_spawn(loop_, send_to(client, std::move(request), answer), asio::detached);
        return result;
    }

  private:
    asio::io_context loop_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(loop_);
    std::thread thread_;
};

// The answer of one request sent on an event loop of its own; nullopt when it never ended: it
// was dropped unanswered, or it hung (a generous bound keeps it from stopping the test program).
std::optional<Result> send_on_a_loop_of_its_own(const Client& client, Request request) {
    LoopThread loop;
    auto answer = loop.send(client, std::move(request));
    if (answer.wait_for(30s) != std::future_status::ready)
        return std::nullopt;
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

// A server whose /held requests wait until released, and that counts their arrivals.
class HeldServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.routes().Get("/held", [this](const httplib::Request&, httplib::Response& answer) {
            ++arrived;
            released.wait_for(30s);
            answer.set_content("held", "text/plain");
        });
        server.routes().Get("/hello", [](const httplib::Request&, httplib::Response& answer) {
            answer.set_content("hello there", "text/plain");
        });
        ASSERT_TRUE(server.start());
    }
    void TearDown() override { release(); }

    void release() {
        if (!release_done) {
            release_done = true;
            release_.set_value();
        }
    }

    std::promise<void> release_;
    std::shared_future<void> released = release_.get_future().share();
    bool release_done = false;
    std::atomic<int> arrived = 0;
    LocalServer server;
};

// An event loop that goes away with requests in flight drops them, and lets go of all they
// held (a leak check sees none); the client then serves a request on another loop.
TEST_F(HeldServerTest, ALoopThatGoesAwayWithRequestsInFlightLeavesTheClientUsable) {
    struct Case {
        const char* loop;
        std::function<void(const Client&, int)> run_and_drop; // sends that many to /held
    };
    const std::string held = server.base() + "/held";
    auto wait_for_arrivals = [this](int count) {
        ASSERT_TRUE(test_wait::eventually([&] { return arrived >= count; }));
    };
    // Each case leaves its requests waiting on the server until the end of the test.
    const std::vector<Case> cases = {
        {"a runtime shut down",
         [&](const Client& client, int count) {
             fw::Runtime runtime(2);
             const int expected = arrived + count;
             for (int i = 0; i < count; ++i)
                 runtime.spawn(
                     send_to(client, Request::get(held), std::make_shared<std::promise<Result>>()));
             wait_for_arrivals(expected);
             runtime.shutdown();
         }},
        {"an io_context destroyed",
         [&](const Client& client, int count) {
             asio::io_context loop;
             const int expected = arrived + count;
             for (int i = 0; i < count; ++i)
                 asio::co_spawn(
                     loop,
                     send_to(client, Request::get(held), std::make_shared<std::promise<Result>>()),
                     asio::detached);
             std::thread runner([&] { loop.run(); });
             wait_for_arrivals(expected);
             loop.stop();
             runner.join();
         }},
    };
    for (const Case& c : cases) {
        Client client = make_client();
        c.run_and_drop(client, 2);
        auto later = send_on_a_loop_of_its_own(client, Request::get(server.base() + "/hello"));
        ASSERT_TRUE(later.has_value()) << c.loop << ": the later request never ended";
        ASSERT_TRUE(later->has_value()) << c.loop << ": " << later->error().message;
        EXPECT_EQ((*later)->body, "hello there") << c.loop;
    }
}

// A client serves one event loop at a time: while its requests run on one, a request from
// another is refused at once; once they have ended, another loop may use it.
TEST_F(HeldServerTest, AClientBusyOnOneLoopRefusesARequestFromAnotherAtOnce) {
    Client client = make_client();
    auto first = std::make_unique<LoopThread>();
    auto slow = first->send(client, Request::get(server.base() + "/held"));
    ASSERT_TRUE(test_wait::eventually([&] { return arrived == 1; }));

    const std::string quick = server.base() + "/hello";
    auto refused = send_on_a_loop_of_its_own(client, Request::get(quick));
    ASSERT_TRUE(refused.has_value()) << "the request from another loop never ended";
    ASSERT_FALSE(refused->has_value()) << "served: " << (*refused)->body;
    EXPECT_EQ(refused->error().kind, Error::Kind::Transfer);
    EXPECT_EQ(refused->error().status, 0);
    EXPECT_EQ(refused->error().message,
              "request to " + quick + " failed: the HTTP client is busy on another event loop");

    // The loop it is busy on is not disturbed, and a copy of the client is the same client.
    auto same_loop = first->send(Client(client), Request::get(quick));
    auto answer = same_loop.get();
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->body, "hello there");
    release();
    auto held = slow.get();
    ASSERT_TRUE(held.has_value()) << held.error().message;
    EXPECT_EQ(held->body, "held");

    // Idle again, while the first loop still runs: another loop may use it.
    auto later = send_on_a_loop_of_its_own(client, Request::get(quick));
    ASSERT_TRUE(later.has_value()) << "the later request never ended";
    ASSERT_TRUE(later->has_value()) << later->error().message;
    EXPECT_EQ((*later)->body, "hello there");
    first.reset();
}

// The client is let go of by a loop before the caller of its last request there resumes: from a
// pool of several threads, a request sent from another loop right after that one returned is
// never refused as busy.
TEST_F(HeldServerTest, AnotherLoopMayUseTheClientAsSoonAsTheLastRequestOnOneHasReturned) {
    Client client = make_client();
    asio::thread_pool pool(4);
    LoopThread other;
    const std::string url = server.base() + "/hello";
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        std::promise<std::future<Result>> next;
        asio::co_spawn(
            pool,
            [&]() -> asio::awaitable<void> {
                auto first = co_await client.send(Request::get(url));
                EXPECT_TRUE(first.has_value()) << first.error().message;
                next.set_value(other.send(client, Request::get(url)));
            },
            asio::detached);
        auto answer = next.get_future().get().get();
        if (!answer) {
            EXPECT_EQ(answer.error().message,
                      "request to " + url +
                          " failed: the HTTP client is busy on another event loop");
            ++refused;
        }
    }
    EXPECT_EQ(refused, 0) << "of 300 rounds";
    pool.join();
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// A transfer that the multi handle refuses (here: its easy handle is already running) ends at
// once with what curl said; the transfer that runs is undisturbed, and the session goes idle.
TEST_F(HeldServerTest, ATransferTheMultiHandleRefusesEndsAndTheSessionGoesIdle) {
    using fw::http::detail::EasyPtr;
    using fw::http::detail::Session;
    using fw::http::detail::Transfer;
    auto session = Session::make();
    ASSERT_NE(session, nullptr);
    const std::string url = server.base() + "/held";
    EasyPtr easy(curl_easy_init(), curl_easy_cleanup);
    ASSERT_NE(easy, nullptr);
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, discard);
    auto running = std::make_shared<Transfer>(std::move(easy));
    // The same handle a second time, not owned: the first transfer cleans it up.
    auto again = std::make_shared<Transfer>(EasyPtr(running->easy(), [](CURL*) {}));
    curl_easy_setopt(running->easy(), CURLOPT_ERRORBUFFER, running->outgoing().error_text);

    asio::io_context loop;
    std::optional<Session::Ran> first, second;
    asio::co_spawn(
        loop, [&]() -> asio::awaitable<void> { first = co_await session->run(running, 30s); },
        asio::detached);
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
            while (arrived == 0)
                co_await fw::sleep_for(10ms);
            second = co_await session->run(again, 30s);
            EXPECT_FALSE(session->idle()); // the first still runs
            release();
        },
        asio::detached);
    loop.run();

    ASSERT_EQ(second, Session::Ran::Ended);
    EXPECT_EQ(again->added(), CURLM_ADDED_ALREADY);
    ASSERT_EQ(first, Session::Ran::Ended);
    EXPECT_EQ(running->added(), CURLM_OK);
    EXPECT_EQ(running->result(), CURLE_OK) << running->outgoing().error_text;
    EXPECT_TRUE(session->idle());
}

} // namespace
