// The sign-in return link and the code exchange that it starts.
#include <orvane_client/api.hpp>
#include <orvane_shell/auth.hpp>
#include <orvane_shell/config.hpp>
#include <orvane_shell/shell.hpp>
#include <orvane_shell/urls.hpp>

namespace orvane_shell::auth {

bool handle_return(const fw::AppHandle& app, std::string_view url, UrlSource source) {
    auto link = orvane_client::pkce::parse_auth_return(url, config::spec().scheme);
    if (!link)
        return false;
    auto auth = app.state<Auth>();
    if (!auth)
        return true;
    std::optional<Pkce> pair;
    {
        auto pending = auth->pending.lock();
        if (!pending)
            return true;
        pair = std::exchange(**pending, std::nullopt);
    }
    // Without a sign-in in progress the link is swallowed: no event, no window change.
    if (!pair)
        return true;
    std::string verifier = std::move(pair->verifier);
    focus_main(app);
    app.runtime().spawn(run_exchange(app, std::move(link->code), std::move(link->to),
                                     std::move(verifier), auth, source));
    return true;
}

asio::awaitable<void> run_exchange(fw::AppHandle app, std::string code, std::string to,
                                   std::string verifier, std::shared_ptr<Auth> auth,
                                   UrlSource source) {
    auto client = orvane_client::api::Client::with_agent(api_base(), user_agent());
    // Only a broken TLS set-up gets here; this exchange ends without an event.
    if (!client)
        co_return;
    auto session = co_await client->exchange_handoff(std::move(code), std::move(verifier));
    if (session) {
        // Published before the event, so the page's auth_token answers the new token.
        auth->set(std::move(session->token));
        tell_page(app, source, SIGNED_IN_EVENT, fw::Json{{"to", to}});
        co_return;
    }
    const orvane_client::api::ApiError& error = session.error();
    std::string message = error.answered()
                              ? "That sign-in didn't go through (" + error.message + "). Try again."
                              : std::string(UNREACHABLE_MESSAGE);
    tell_page(app, source, SIGN_IN_FAILED_EVENT, fw::Json{{"message", message}});
}

} // namespace orvane_shell::auth
