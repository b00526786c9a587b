// The program's HTTP client (libcurl): requests that a coroutine awaits without holding a
// thread, whole bodies with an optional size cap, time limits, and failures that tell a timeout
// from other trouble.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::http {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Duration = std::chrono::milliseconds;

// Which certificates a client trusts for https.
enum class Trust {
    // The public root certificates built into the program (taken from the build machine's
    // bundle at build time); the system's trust store is not consulted.
    BuiltInRoots,
    // The system's trust store (OpenSSL's default paths).
    System,
};

// Where a followed redirect may lead.
enum class RedirectScope {
    // Any http or https address, except that an https request never goes on to plain http.
    Secure,
    // Only the origin (scheme, host and port) of the request itself. A redirect elsewhere is
    // not followed: its answer is the response. For requests that carry credentials.
    SameOrigin,
};

// A transfer that receives nothing for this long fails as a dropped connection.
inline constexpr Duration DEFAULT_IDLE_LIMIT = std::chrono::seconds(60);

struct ClientOptions {
    // The User-Agent header of every request; none is sent when empty.
    std::string user_agent;
    // Time allowed to establish the connection (TCP and TLS); none of our own when unset.
    std::optional<Duration> connect_timeout;
    // Time allowed for a whole request (connect, send, wait, read the body), unless the
    // request brings its own limit; none when unset.
    std::optional<Duration> timeout;
    Trust trust = Trust::BuiltInRoots;
    // Redirects (301, 302, 303, 307 and 308 to http and https only; any other status is an
    // answer) are followed up to this many times; 0 turns them off.
    int max_redirects = 10;
    RedirectScope redirects = RedirectScope::Secure;
    // Silence allowed while a request runs (before the answer and between pieces of its body);
    // a download that keeps moving is bounded only by the time limits above.
    Duration idle_limit = DEFAULT_IDLE_LIMIT;
    // PEM text of an extra certificate authority to trust in addition to `trust`. For tests
    // that run their own https server; production code leaves it empty.
    std::string extra_trusted_ca_pem;
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::optional<std::string> body;
    // Overrides the client's whole-request limit for this request.
    std::optional<Duration> timeout;
    // A body larger than this (announced by Content-Length or actually received) fails with
    // Error::Kind::TooLarge; no cap when unset.
    std::optional<std::uint64_t> max_body_bytes;

    static Request get(std::string url);
    // A POST whose body is `json_text` with the content type "application/json".
    static Request post_json(std::string url, std::string json_text);
    Request& header(std::string name, std::string value);
};

struct Response {
    // The final status (after any redirects that were followed; a redirect that was not
    // followed is itself the final answer).
    std::uint16_t status = 0;
    Headers headers; // of the final answer, names as sent
    std::string body;
    std::string url; // where the final answer came from
    // The length the answer announced, when it announced one.
    std::optional<std::uint64_t> content_length;

    bool success() const { return status >= 200 && status <= 299; }
    // The first header of that name (ASCII case-insensitive), or nullopt.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct Error {
    enum class Kind {
        Build,       // the client could not be made (bad user agent, TLS set-up failed)
        InvalidUrl,  // the URL or a header is unusable
        Connect,     // no connection (refused, unreachable, name not found, TLS failure, or
                     // a proxy that refused or dropped the tunnel)
        Timeout,     // a time limit ran out (before the answer's head or while reading the body)
        Transfer,    // the exchange broke off or went silent (also while the body was read)
        TooLarge,    // the body is above the request's cap
        Status,      // made by error_for_status: the answer's status is 400 to 599
        Decode,      // made by decode_error: the body is not what the caller expected
        OutOfMemory, // memory ran out while the request was made
    };
    Kind kind = Kind::Transfer;
    // The status of the answer whose head had arrived when the failure happened; 0 when no
    // head arrived (the failure happened before the answer).
    std::uint16_t status = 0;
    std::string message;

    bool is_timeout() const { return kind == Kind::Timeout; }
    // True when an answer's head had arrived (the failure happened while reading its body).
    bool after_head() const { return status != 0; }
};

// The status error for an answer of 400 to 599, or nothing for any other status.
std::expected<void, Error> error_for_status(const Response& response);
// The error for a body that cannot be decoded as the caller expected, with `detail`.
Error decode_error(const Response& response, std::string_view detail);

// A client holds its settings, its trust store and its HTTP session (one libcurl multi handle,
// so that its requests reuse connections, TLS sessions and DNS answers); copies share them.
// A proxy named by the environment (https_proxy and the like) is used as libcurl does.
// The requests of a client run on one execution context (event loop) at a time: the context of
// the request that finds the client idle, until its last request there has ended (before that
// request's caller resumes, so that the caller may go on on any loop). A request
// sent from another context meanwhile fails at once (Error::Kind::Transfer, "the HTTP client is
// busy on another event loop"): loops that send at the same time each make their own client.
// When that context shuts down with requests in flight, they are dropped with it (their
// coroutines with them) and the client is idle again, ready for another context.
// Thread: any, within that rule.
class Client {
  public:
    static std::expected<Client, Error> create(ClientOptions options);

    // Runs the request on the awaiting coroutine's executor: libcurl's sockets and timers are
    // waited on there, so no thread is held while the request waits for the network. Refused
    // at once while the client runs requests of another execution context (see above).
    asio::awaitable<std::expected<Response, Error>> send(Request request) const;

    const ClientOptions& options() const;

    struct Shared;

  private:
    explicit Client(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<const Shared> shared_;
};

} // namespace fw::http
