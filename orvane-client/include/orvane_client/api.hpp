// The client of the service's HTTP interface: request URLs under "/v1", the bearer token,
// time limits, and every outcome as the expected record or an ApiError with a sentence for
// the user.
#pragma once

#include <orvane_client/types.hpp>

#include <framework/base/json.hpp>
#include <framework/http/http.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace orvane_client::api {

// What went wrong; the numbers are part of the interface: 2 and above mean the server answered.
enum class ErrorKind : std::uint8_t {
    Network = 0,
    Timeout = 1,
    Unauthorized = 2,
    Forbidden = 3,
    NotFound = 4,
    RateLimited = 5,
    Rejected = 6,
    Server = 7,
};

struct ApiError {
    ErrorKind kind = ErrorKind::Network;
    std::uint16_t status = 0; // 0 when no answer arrived
    std::string message;      // a sentence for the user
    std::optional<std::string> code;

    // True when the server answered (kind 2 or higher).
    bool answered() const {
        return static_cast<int>(kind) >= static_cast<int>(ErrorKind::Unauthorized);
    }
};

inline constexpr std::string_view TIMEOUT_MESSAGE = "Orvane took too long to answer.";
inline constexpr std::string_view NETWORK_MESSAGE = "Can't reach Orvane. Check your connection.";
inline constexpr std::string_view DROPPED_MESSAGE = "The connection dropped. Try again.";
inline constexpr std::string_view UNREADABLE_MESSAGE =
    "Orvane sent something this app couldn't read. Check your connection and try again.";

// The time limit of send().
inline constexpr std::chrono::seconds DEFAULT_LIMIT{20};
// The limit on connecting, for every request of the client.
inline constexpr std::chrono::seconds CONNECT_LIMIT{10};
// An answer's body above this size is not read: it counts as a body that does not read.
inline constexpr std::uint64_t MAX_ANSWER_BYTES = 1024 * 1024;

// The error for an answer outside 2xx, from its status and its body text.
ApiError status_error(std::uint16_t status, std::string_view body_text);

// Copies share the HTTP client, the base and the token cell. Thread: any; requests may run at
// once from several coroutines, and each suspends its coroutine, never a thread, while it
// waits. No request follows a redirect to another origin: the code, the verifier and the
// token stay with the API server, and such a redirect is an answer like any other status.
class Client {
  public:
    // The client of `base` (trailing "/" removed) with `agent` as user agent, the connect limit
    // and the built-in root certificates. Fails with "http client" when that cannot be made.
    static std::expected<Client, std::string> with_agent(std::string_view base,
                                                         std::string_view agent);
    // As with_agent, with HTTP client settings of the caller's (tests add a certificate
    // authority of their own here).
    static std::expected<Client, std::string> with_options(std::string_view base,
                                                           fw::http::ClientOptions options);

    // The base, then "/v1", then `path` (which begins with "/").
    std::string url(std::string_view path) const;
    std::optional<std::string> token() const;
    void set_token(std::optional<std::string> value) const;

    // Sends `request` with the default limit and reads a 2xx answer as a T.
    template <class T>
    asio::awaitable<std::expected<T, ApiError>> send(fw::http::Request request,
                                                     bool anonymous) const {
        return send_timed<T>(std::move(request), DEFAULT_LIMIT, anonymous);
    }

    // Sends `request` with the caller's limit (the whole request, body included) and reads a
    // 2xx answer as a T (a type with `static std::expected<T, std::string> read(const Json&)`).
    template <class T>
    asio::awaitable<std::expected<T, ApiError>>
    send_timed(fw::http::Request request, std::chrono::milliseconds limit, bool anonymous) const {
        auto answer = co_await fetch(std::move(request), limit, anonymous);
        if (!answer)
            co_return std::unexpected(std::move(answer.error()));
        auto value = fw::json::parse(answer->text.empty() ? "null" : answer->text);
        if (!value)
            co_return std::unexpected(unreadable(answer->status));
        auto record = T::read(*value);
        if (!record)
            co_return std::unexpected(unreadable(answer->status));
        co_return std::move(*record);
    }

    // Trades a sign-in return's one-time code and the PKCE verifier for a session; the request
    // never carries the bearer token. On success the session's token fills the cell.
    asio::awaitable<std::expected<types::Session, ApiError>>
    exchange_handoff(std::string code, std::string verifier) const;

  private:
    struct TokenCell {
        mutable std::shared_mutex mutex;
        std::optional<std::string> token;
    };
    // A 2xx answer's status and body text (UTF-8, invalid sequences replaced).
    struct Answer {
        std::uint16_t status = 0;
        std::string text;
    };

    Client(std::shared_ptr<const fw::http::Client> http, std::shared_ptr<const std::string> base)
        : http_(std::move(http)), base_(std::move(base)),
          token_cell_(std::make_shared<TokenCell>()) {}

    asio::awaitable<std::expected<Answer, ApiError>>
    fetch(fw::http::Request request, std::chrono::milliseconds limit, bool anonymous) const;
    static ApiError unreadable(std::uint16_t status);

    std::shared_ptr<const fw::http::Client> http_;
    std::shared_ptr<const std::string> base_;
    std::shared_ptr<TokenCell> token_cell_;
};

} // namespace orvane_client::api
