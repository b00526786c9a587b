// Sign-in on the real program: auth_begin prints the sign-in page, a second launch hands over
// the return link, the code is exchanged with the local API server, and the token survives a
// restart in the keychain (gnome-keyring's Secret Service on the session's private bus); without a
// Secret Service there is no token and a write is dropped.
#include <orvane_client/pkce.hpp>

#include <e2e/process.hpp>
#include <e2e/session.hpp>
#include <eventually.hpp>
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string CODE = "89abcdef0123456789abcdef0123456789abcdef0123456789abcdef01234567";

// Runs `argv` in the session and gives its standard output, or "" when it fails.
std::string output_of(e2e::Session& session, const std::vector<std::string>& argv) {
    auto ran =
        e2e::run_to_end(argv, session.desktop().environment(), session.desktop().root(), 10s);
    return ran && ran->status == 0 ? ran->out : std::string();
}

// The unlocked items of the session's Secret Service, as gdbus prints their object paths.
std::string stored_items(e2e::Session& session) {
    return output_of(session, {"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                               "--object-path", "/org/freedesktop/secrets", "--method",
                               "org.freedesktop.Secret.Service.SearchItems", "{}"});
}

using test_wait::eventually;

TEST(SignInEndToEnd, ReturnLinkFromASecondLaunchSignsInAndTheTokenSurvivesARestart) {
    auto started = e2e::Session::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    auto& session = **started;

    std::mutex mutex;
    std::vector<std::string> exchanges;
    session.page().http().Post("/v1/auth/handoff/exchange", [&](const httplib::Request& request,
                                                                httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            exchanges.push_back(request.body);
        }
        response.set_content(R"({"token":"e2e-token","user":{"id":"u","email":"e@x",)"
                             R"("name":"N","role":"r"},"workspace":{"id":"w","name":"W"}})",
                             "application/json");
    });
    auto daemon = session.start_keyring();
    ASSERT_TRUE(daemon.has_value()) << daemon.error();
    ASSERT_TRUE(eventually([&] { return stored_items(session) == "(@ao [], @ao [])\n"; }))
        << "the Secret Service did not start";

    const std::vector<std::string> env = {"ORVANE_SIGNIN_PRINT=1"};
    const std::filesystem::path program = std::getenv("ORVANE_E2E_PROGRAM");
    auto launched = session.launch(program, env);
    ASSERT_TRUE(launched.has_value()) << launched.error();

    ASSERT_TRUE(session.page().run("await window.e2e.listen('orvane://signed-in'); return null;"));
    auto begun =
        session.page().run("return await window.e2e.invoke('auth_begin', {again: false});");
    ASSERT_TRUE(begun.has_value()) << begun.error();
    EXPECT_TRUE(begun->is_null());

    std::smatch printed;
    std::string errors = session.stderr_text();
    const std::regex line("Orvane Chat: sign in at (https?://[^\\n]*/login/\\?app=chat&native=1&"
                          "challenge=([A-Za-z0-9_-]{43}))\\n");
    ASSERT_TRUE(std::regex_search(errors, printed, line)) << errors;
    const std::string challenge = printed[2];

    auto handed = session.second_launch({"orvane-chat://auth#code=" + CODE + "&to=/inbox"});
    ASSERT_TRUE(handed.has_value()) << handed.error();
    auto signed_in = session.page().wait_event("orvane://signed-in");
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error() << "\n" << session.stderr_text();
    EXPECT_EQ(*signed_in, (e2e::Json{{"to", "/inbox"}}));

    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(exchanges.size(), 1u);
        auto body = e2e::Json::parse(exchanges[0]);
        EXPECT_EQ(body["code"], CODE);
        // The verifier that went to the API server belongs to the challenge the browser saw.
        EXPECT_EQ(orvane_client::pkce::Pkce::from_verifier(body["verifier"]).challenge, challenge);
    }
    auto token = session.page().run("return await window.e2e.invoke('auth_token');");
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_EQ(*token, "e2e-token");
    EXPECT_EQ(session.stderr_text().find("e2e-token"), std::string::npos);

    // The keychain write runs on a thread of its own: the item is in the keyring before the end.
    EXPECT_TRUE(eventually([&] { return stored_items(session).starts_with("([objectpath '"); }))
        << stored_items(session);
    session.stop();
    ASSERT_TRUE(session.wait_exit(10s).has_value());
    auto relaunched = session.launch(program, env);
    ASSERT_TRUE(relaunched.has_value()) << relaunched.error();
    auto restored = session.page().run("return await window.e2e.invoke('auth_token');");
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_EQ(*restored, "e2e-token");
}

TEST(SignInEndToEnd, WithoutASecretServiceThereIsNoTokenAndAWriteIsDropped) {
    auto started = e2e::Session::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    auto& session = **started;
    const std::filesystem::path program = std::getenv("ORVANE_E2E_PROGRAM");
    auto launched = session.launch(program, {});
    ASSERT_TRUE(launched.has_value()) << launched.error();

    auto token = session.page().run("return await window.e2e.invoke('auth_token');");
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_TRUE(token->is_null());
    auto set = session.page().run(
        "return await window.e2e.invoke('auth_set_token', {token: 'kept-in-memory'});");
    ASSERT_TRUE(set.has_value()) << set.error();
    auto held = session.page().run("return await window.e2e.invoke('auth_token');");
    ASSERT_TRUE(held.has_value()) << held.error();
    EXPECT_EQ(*held, "kept-in-memory");
    EXPECT_EQ(session.stderr_text().find("kept-in-memory"), std::string::npos);
}

} // namespace
