// The sign-in state: the token in memory and in the keychain, the pending PKCE pair, the
// return link from the browser and the code exchange that completes a sign-in.
#pragma once

#include <orvane_client/pkce.hpp>
#include <orvane_shell/urls.hpp>

#include <framework/base/locked.hpp>
#include <framework/base/runtime.hpp>
#include <framework/core/app.hpp>
#include <framework/core/command.hpp>
#include <framework/core/keychain.hpp>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvane_shell::auth {

using orvane_client::pkce::Pkce;

// The token once loaded: the token text, or nullopt when there is none. The cell itself is
// empty until the keychain read at start-up (or an earlier set) publishes the first value.
using Token = std::optional<std::string>;

inline constexpr std::string_view SIGNED_IN_EVENT = "orvane://signed-in";
inline constexpr std::string_view SIGN_IN_FAILED_EVENT = "orvane://sign-in-failed";
inline constexpr std::string_view UNREACHABLE_MESSAGE =
    "Couldn't reach Orvane. Check your connection and try again.";
// Tokens of this many bytes or more clear the stored token instead.
inline constexpr std::size_t TOKEN_LIMIT_BYTES = 8192;

// Where the token lives in the keychain: the application identifier and the API host.
struct Entry {
    std::string service;
    std::string account;
};

// The sign-in state, one per process: created on the main thread by the builder, shared by
// reference counting and used from any thread. Keychain work runs only on short-lived threads
// of its own.
class Auth : public std::enable_shared_from_this<Auth> {
  public:
    // Auth::new: the token not loaded yet and nothing pending; `keychain` keeps the token.
    static std::shared_ptr<Auth> create(std::shared_ptr<fw::Keychain> keychain);
    // Starts the keychain read on a thread of its own and returns at once; its result is
    // published unless a token was set meanwhile.
    static void load(const std::shared_ptr<Auth>& auth);

    // Publishes `value` (or "no token") at once, then stores or deletes the keychain item on a
    // thread of its own. Of several writes, the keychain ends up with the last one published.
    void set(std::optional<std::string> value);

    fw::WatchCell<Token> token;
    fw::Locked<std::optional<Pkce>> pending;

    explicit Auth(std::shared_ptr<fw::Keychain> keychain) : keychain_(std::move(keychain)) {}

  private:
    void keychain_write(const std::optional<Entry>& item, std::uint64_t generation,
                        std::optional<std::string> value);

    std::shared_ptr<fw::Keychain> keychain_;
    std::mutex publish_mutex_;  // one publication at a time; guards write_generation_
    std::mutex keychain_mutex_; // one keychain call at a time
    std::uint64_t write_generation_ = 0;
};

// The keychain item of the token; nullopt when the identifier or the API host is empty.
std::optional<Entry> entry();

// Answers the token (a JSON string) or null once the token has been loaded; at once when it has.
void auth_token(const std::shared_ptr<Auth>& auth, fw::Responder responder);
// A token of 1 to 8191 bytes is kept; anything else clears the stored token.
void auth_set_token(Auth& auth, std::optional<std::string> token);
// Forgets the pending pair (nothing happens when its lock is broken).
void auth_cancel(Auth& auth);
// Makes (or, with `again`, reuses) the pending pair and opens the sign-in page in the default
// browser, or prints its address when ORVANE_SIGNIN_PRINT is set.
std::expected<void, std::string> auth_begin(const fw::AppHandle& app, Auth& auth, bool again);

// True when `url` is a sign-in return link: it is then consumed here. With a pending pair the
// main window comes forward and the code exchange starts on the runtime.
bool handle_return(const fw::AppHandle& app, std::string_view url,
                   UrlSource source = UrlSource::Running);
// The code exchange of one accepted return link; sends exactly one of the two events. It
// suspends, never holds a thread, while the API server answers.
asio::awaitable<void> run_exchange(fw::AppHandle app, std::string code, std::string to,
                                   std::string verifier, std::shared_ptr<Auth> auth,
                                   UrlSource source = UrlSource::Running);

} // namespace orvane_shell::auth
