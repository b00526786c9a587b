// Version order, version records, stored file names and the page's reports of the state.
#include <orvane_shell/bundle.hpp>

#include <bundle/bundle_fixtures.hpp>
#include <gtest/gtest.h>

namespace bundle = orvane_shell::bundle;

namespace {

// Tests the bundle bookkeeping: newer compares version texts, parse_version_file and
// Current::parse read the JSON records, and file_name maps a version to its stored zip name.
// bundle_info and update_state report a Bundles value to the page. back_to_builtin deletes
// current.json in the web folder and stages the "built-in" marker, but only while a downloaded
// bundle is active. NewerCase is one row of the newer table: a_newer is the expected result of
// newer(a, b).
struct NewerCase {
    const char* a;
    const char* b;
    bool a_newer;
};

class NewerTable : public testing::TestWithParam<NewerCase> {};

// Only the text before the second dash is compared, bytewise, so commit suffixes never decide and
// equal keys are never newer.
TEST_P(NewerTable, OrdersByTextUpToTheSecondDash) {
    const auto& c = GetParam();
    EXPECT_EQ(bundle::newer(c.a, c.b), c.a_newer) << c.a << " vs " << c.b;
}

// A text that starts with the whole of a shorter one sorts later, e.g. "1.2.1" after "1.2". A lead
// byte above 0x7F beats 'z' only because bytes compare unsigned, and empty text is older than "0".
INSTANTIATE_TEST_SUITE_P(
    Versions, NewerTable,
    testing::Values(NewerCase{"9", "10", true}, // text order, not numbers
                    NewerCase{"10", "9", false},
                    NewerCase{"1.2", "1.2", false},  // equal is not newer
                    NewerCase{"1.2.1", "1.2", true}, // a longer text with the same start
                    NewerCase{"1.2", "1.2.1", false},
                    NewerCase{"20240101-1200-abc", "20240101-1200-def", false}, // commit ignored
                    NewerCase{"20240101-1200-def", "20240101-1200-abc", false},
                    NewerCase{"20240101-1300-abc", "20240101-1200-zzz", true},
                    NewerCase{"20240102-0000", "20240101-2359-x", true},
                    NewerCase{"1-2", "1-2-3", false}, // one dash against two: same key
                    NewerCase{"1-2-3", "1-2", false},
                    NewerCase{"\xc3\xa9", "z", true}, // bytes compare unsigned
                    NewerCase{"1", "0", true}, NewerCase{"", "0", false},
                    NewerCase{"0", "", true}));

TEST(VersionFile, ReadsTheVersionOfEitherForm) {
    // Extra fields beside "version" are allowed; the one-element array form carries the version
    // alone.
    EXPECT_EQ(bundle::parse_version_file(R"({"version":"1.2","extra":[1]})").value(), "1.2");
    EXPECT_EQ(bundle::parse_version_file(R"(["3.0"])").value(), "3.0");
    // White space after the record is accepted.
    EXPECT_EQ(bundle::parse_version_file("{\"version\":\"1\"} \t\r\n").value(), "1");
}

// Refused: a non-string or repeated version, trailing text, an array with other than one element,
// other JSON values, and a key whose case differs.
TEST(VersionFile, RefusesWhatIsNotTheRecord) {
    for (const char* text :
         {"", "{}", R"({"version":1})", R"({"version":"1","version":"2"})", R"({"version":"1"} x)",
          R"(["1","2"])", "[]", "null", R"("1")", R"({"Version":"1"})"}) {
        EXPECT_FALSE(bundle::parse_version_file(text).has_value()) << text;
    }
}

TEST(CurrentRecord, WritesCompactInFieldOrderAndReadsBack) {
    const bundle::Current current{"1.2/3", "ab", "c2ln", "1_2_3.zip"};
    // Fields come out as version, sha256, signature, file, with no spaces and '/' left unescaped.
    const std::string text = current.to_json();
    EXPECT_EQ(text, R"({"version":"1.2/3","sha256":"ab","signature":"c2ln","file":"1_2_3.zip"})");
    const auto back = bundle::Current::parse(text).value();
    EXPECT_EQ(back.version, "1.2/3");
    EXPECT_EQ(back.file, "1_2_3.zip");
    // The array form is read by position in the same order.
    EXPECT_EQ(bundle::Current::parse(R"(["v","s","g","f"])").value().file, "f");
}

// Each record lacks file, repeats it, has a trailing comma, has only three elements or gives file
// as a number.
TEST(CurrentRecord, RefusesMissingRepeatedOrTrailing) {
    for (const char* text :
         {R"({"version":"v","sha256":"s","signature":"g"})",
          R"({"version":"v","sha256":"s","signature":"g","file":"f","file":"f"})",
          R"({"version":"v","sha256":"s","signature":"g","file":"f"},)", R"(["v","s","g"])",
          R"({"version":"v","sha256":"s","signature":"g","file":7})"}) {
        EXPECT_FALSE(bundle::Current::parse(text).has_value()) << text;
    }
}

TEST(FileName, MapsSeparatorsAndDotsToUnderscores) {
    EXPECT_EQ(bundle::file_name("2.0/1"), "2_0_1.zip");
    EXPECT_EQ(bundle::file_name("1.2/3"), "1_2_3.zip");
    // Dots and slashes both become '_', so "1.2" and "1/2" share one stored name.
    EXPECT_EQ(bundle::file_name("1.2"), bundle::file_name("1/2"));
    // Backslashes become '_' as well, one per character; dashes stay.
    EXPECT_EQ(bundle::file_name("a\\b..c"), "a_b__c.zip");
    EXPECT_EQ(bundle::file_name("2024-01-01"), "2024-01-01.zip");
}

TEST(Reports, BundleInfoAndUpdateStateInTheirMemberOrder) {
    bundle::Bundles bundles;
    bundles.embedded = "1.0";
    bundles.active = "1.1";
    EXPECT_EQ(bundle::bundle_info(bundles).to_json(),
              R"({"embedded":"1.0","active":"1.1","staged":null})");
    // With nothing staged and no app record, both parts of the update state are null.
    EXPECT_EQ(bundle::update_state(bundles, std::nullopt), R"({"web":null,"app":null})");
    **bundles.staged.lock() = "1.2";
    EXPECT_EQ(bundle::bundle_info(bundles).to_json(),
              R"({"embedded":"1.0","active":"1.1","staged":"1.2"})");
    // The app text is inserted as raw JSON, while web reports the staged version.
    EXPECT_EQ(bundle::update_state(bundles, R"({"version":"0.3.0","required":true})"),
              R"({"web":"1.2","app":{"version":"0.3.0","required":true}})");
}

TEST(Reports, BrokenLockReadsAsNothingStaged) {
    bundle::Bundles bundles;
    bundles.embedded = bundles.active = "1";
    **bundles.staged.lock() = "2";
    // After poison(), both reports read staged as null even though "2" was stored.
    bundles.staged.poison();
    EXPECT_EQ(bundle::bundle_info(bundles).to_json(),
              R"({"embedded":"1","active":"1","staged":null})");
    EXPECT_EQ(bundle::update_state(bundles, std::nullopt), R"({"web":null,"app":null})");
}

TEST(BackToBuiltin, ChangesNothingWhileTheBuiltInClientIsServed) {
    bundle_test::TempDir web;
    bundle_test::write_text(web.path() / "current.json", "{}");
    bundle::Bundles bundles;
    bundles.embedded = bundles.active = "1.0";
    **bundles.staged.lock() = "2.0";
    // With active equal to embedded, the call returns nullopt and touches neither the file nor the
    // staged value.
    EXPECT_EQ(bundle::back_to_builtin(bundles, web.path()), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(web.path() / "current.json"));
    EXPECT_EQ(**bundles.staged.lock(), "2.0");
}

TEST(BackToBuiltin, DeletesCurrentAndStagesTheMarkerWhileABundleIsServed) {
    bundle_test::TempDir web;
    bundle_test::write_text(web.path() / "current.json", "{}");
    bundle_test::write_text(web.path() / "2_0.zip", "zip");
    bundle::Bundles bundles;
    bundles.embedded = "1.0";
    bundles.active = "2.0";
    // Returns the staged marker after deleting current.json.
    EXPECT_EQ(bundle::back_to_builtin(bundles, web.path()), "built-in");
    EXPECT_FALSE(std::filesystem::exists(web.path() / "current.json"));
    EXPECT_TRUE(std::filesystem::exists(web.path() / "2_0.zip")); // zips stay
    EXPECT_EQ(**bundles.staged.lock(), "built-in");
    // A missing "current.json" is no failure.
    EXPECT_EQ(bundle::back_to_builtin(bundles, web.path()), "built-in");
}

} // namespace
