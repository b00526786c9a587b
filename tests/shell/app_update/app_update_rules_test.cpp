// The shell's update rules: which releases are offered, how "required" is read, and the JSON of
// an installed update.
#include <orvane_shell/app_update.hpp>

#include <gtest/gtest.h>

namespace {

namespace au = orvane_shell::app_update;

TEST(AppUpdateRules, OfferedExactlyWhenAnyOfTheFivePartsDiffers) {
    // Any difference in major, minor, patch, pre-release or build metadata makes a release
    // offered, even a lower version such as 0.1.9 or 0.2.0; only an identical version is not
    // offered. Build metadata counts here, although it is ignored when semantic versions are
    // ranked.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"0.2.1", false},        {"0.2.2", true},          {"0.2.0", true},
        {"0.3.1", true},         {"1.2.1", true},          {"0.2.1-beta.1", true},
        {"0.2.1+build.7", true}, {"0.2.1-beta.1+b", true}, {"0.1.9", true},
    };
    auto current = *fw::parse_semver("0.2.1");
    for (const auto& [release, offered] : cases)
        EXPECT_EQ(au::offered(current, *fw::parse_semver(release)), offered) << release;
    auto beta = *fw::parse_semver("0.3.0-beta.2+7");
    // The same rule holds when the running version itself has a pre-release and build part:
    // changing either one of them is enough.
    EXPECT_FALSE(au::offered(beta, *fw::parse_semver("0.3.0-beta.2+7")));
    EXPECT_TRUE(au::offered(beta, *fw::parse_semver("0.3.0-beta.2+8")));
    EXPECT_TRUE(au::offered(beta, *fw::parse_semver("0.3.0-beta.3+7")));
}

TEST(AppUpdateRules, RequiredOnlyForTheJsonTrue) {
    // Only a top-level "required" member with the JSON value true counts. A string, a number,
    // null, an array, a key in different case, a nested member, or a top level that is not an
    // object all read as false.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"required":true})", true},
        {R"({"version":"1.0.0","required":true,"platforms":{}})", true},
        {R"({"required":false})", false},
        {R"({"required":"true"})", false},
        {R"({"required":1})", false},
        {R"({"required":null})", false},
        {R"({"required":[true]})", false},
        {R"({"Required":true})", false},
        {R"({"nested":{"required":true}})", false},
        {R"({})", false},
        {R"([true])", false},
        {R"(true)", false},
    };
    for (const auto& [text, required] : cases)
        EXPECT_EQ(au::required(fw::Json::parse(text)), required) << text;
}

TEST(AppUpdateRules, ReadyJsonIsCompactInFieldOrder) {
    // Members come in the order version then required with no spaces, and a quote inside the
    // version is escaped as \".
    EXPECT_EQ((au::Ready{"0.3.0", true}.to_json()), R"({"version":"0.3.0","required":true})");
    EXPECT_EQ((au::Ready{"1.0.0-rc.1+b\"", false}.to_json()),
              R"({"version":"1.0.0-rc.1+b\"","required":false})");
}

TEST(AppUpdateRules, TheRequiredSuffixIsThirtyCharacters) {
    // These constants are pinned to fixed values so that any change to them shows up as a failing
    // test.
    EXPECT_EQ(au::REQUIRED_SUFFIX.size(), 30u);
    EXPECT_EQ(au::FIRST_WAIT.count(), 20);
    EXPECT_EQ(au::PERIOD.count(), 21600);
    EXPECT_EQ(au::REQUEST_LIMIT.count(), 300);
}

} // namespace
