// The API client's records and error mapping without a server: statuses, error bodies and the
// reading rules of Session.
#include <orvane_client/api.hpp>
#include <orvane_client/types.hpp>

#include <gtest/gtest.h>

using orvane_client::api::ErrorKind;
using orvane_client::api::status_error;
using orvane_client::types::Session;

namespace {

// With an empty body, the status alone decides the kind. Unlisted 4xx statuses such as 402 and 499
// give Rejected, and 3xx and 600 give Server. Every status gives the sentence "Orvane answered N."
// and counts as answered.
TEST(StatusError, KindFollowsTheStatus) {
    const std::pair<std::uint16_t, ErrorKind> cases[] = {
        {400, ErrorKind::Rejected},  {401, ErrorKind::Unauthorized}, {402, ErrorKind::Rejected},
        {403, ErrorKind::Forbidden}, {404, ErrorKind::NotFound},     {429, ErrorKind::RateLimited},
        {499, ErrorKind::Rejected},  {500, ErrorKind::Server},       {503, ErrorKind::Server},
        {300, ErrorKind::Server},    {304, ErrorKind::Server},       {600, ErrorKind::Server},
    };
    for (auto [status, kind] : cases) {
        auto error = status_error(status, "");
        EXPECT_EQ(error.kind, kind) << status;
        EXPECT_EQ(error.status, status);
        EXPECT_EQ(error.message, "Orvane answered " + std::to_string(status) + ".");
        EXPECT_FALSE(error.code.has_value());
        EXPECT_TRUE(error.answered());
    }
}

// A body that reads gives its "error" string as the message and its "code" if present. An error
// that is not a string, a duplicated key, or trailing text makes the whole body unread, and that
// drops the code too: `{"error":7,"code":"x"}` gives no code. A two-element array is read by
// position.
TEST(StatusError, ErrorBodyGivesMessageAndCodeWhenItReads) {
    struct Case {
        const char* body;
        std::string message;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {R"({"error":"That code expired.","code":"expired"})", "That code expired.", "expired"},
        {R"({"error":"Nope."})", "Nope.", std::nullopt},
        {R"({"code":"x"})", "Orvane answered 401.", "x"},
        {R"({"error":null,"code":null})", "Orvane answered 401.", std::nullopt},
        {R"({"error":7,"code":"x"})", "Orvane answered 401.", std::nullopt},
        {R"({"error":"a","error":"b"})", "Orvane answered 401.", std::nullopt},
        {R"(["Array form.","arr"])", "Array form.", "arr"},
        {"<html>oops</html>", "Orvane answered 401.", std::nullopt},
        {R"({"error":"a"} x)", "Orvane answered 401.", std::nullopt},
        {"null", "Orvane answered 401.", std::nullopt},
    };
    for (const Case& c : cases) {
        auto error = status_error(401, c.body);
        EXPECT_EQ(error.kind, ErrorKind::Unauthorized);
        EXPECT_EQ(error.message, c.message) << c.body;
        EXPECT_EQ(error.code, c.code) << c.body;
    }
}

// Only these four values are pinned here. The other kinds' numbers are not checked.
TEST(ErrorKind, NumbersArePartOfTheInterface) {
    EXPECT_EQ(static_cast<int>(ErrorKind::Network), 0);
    EXPECT_EQ(static_cast<int>(ErrorKind::Timeout), 1);
    EXPECT_EQ(static_cast<int>(ErrorKind::Unauthorized), 2);
    EXPECT_EQ(static_cast<int>(ErrorKind::Server), 7);
}

// The smallest user and workspace that read: every required member is present and no optional one
// is given.
const char* const USER = R"({"id":"u1","email":"a@b.c","name":"Ann","role":"member"})";
const char* const WORKSPACE = R"({"id":"w1","name":"Acme"})";

// `token_part` is pasted as raw members, so it can hold several members, such as a duplicated
// token.
std::string session_with(const std::string& token_part, const std::string& user_part = USER,
                         const std::string& workspace_part = WORKSPACE) {
    return "{" + token_part + R"(,"user":)" + user_part + R"(,"workspace":)" + workspace_part + "}";
}

// Objects accept unknown members, but they reject duplicated keys, wrong types (including in the
// optional title and kind) and missing members. The array form reads by position: token, a user of
// six values, and a workspace of three. A fourth element is rejected.
TEST(Session, ReadingRules) {
    struct Case {
        std::string text;
        bool reads;
    };
    const Case cases[] = {
        {session_with(R"("token":"t")"), true},
        {session_with(R"("token":"t","extra":{"deep":[1,2]})"), true},
        {session_with(
             R"("token":"t")",
             R"({"id":"u","email":"e","name":"n","role":"r","title":null,"avatar_url":"x","z":1})",
             R"({"id":"w","name":"n","kind":null,"more":true})"),
         true},
        {R"(["t",["u","e","n","r",null,null],["w","n","team"]])", true},
        {session_with(R"("token":7)"), false},
        {session_with(R"("token":null)"), false},
        {session_with(R"("tok":"t")"), false},
        {session_with(R"("token":"t","token":"u")"), false},
        {session_with(R"("token":"t")", R"({"id":"u","name":"n","role":"r"})"), false},
        {session_with(R"("token":"t")",
                      R"({"id":"u","email":"e","name":"n","role":"r","title":5})"),
         false},
        {session_with(R"("token":"t")", USER, R"({"id":"w"})"), false},
        {session_with(R"("token":"t")", USER, R"({"id":"w","name":"n","kind":3})"), false},
        {R"(["t",["u","e","n","r"],["w","n"],"extra"])", false},
        {R"("just text")", false},
    };
    for (const Case& c : cases) {
        auto value = fw::json::parse(c.text);
        // Text that does not parse counts as not reading, like text that parses but is not a
        // Session.
        bool reads = value && Session::read(*value).has_value();
        EXPECT_EQ(reads, c.reads) << c.text;
    }
}

// A user without a title reads with an empty optional. The other values are kept as sent.
TEST(Session, KeepsTheValues) {
    auto value = fw::json::parse(session_with(R"("token":"secret-token")"));
    ASSERT_TRUE(value.has_value());
    auto session = Session::read(*value);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->token, "secret-token");
    EXPECT_EQ(session->user.email, "a@b.c");
    EXPECT_FALSE(session->user.title.has_value());
    EXPECT_EQ(session->workspace.name, "Acme");
}

} // namespace
