// The shared argument reader and its invalid-argument message.
#include <framework/core/args.hpp>

#include <gtest/gtest.h>

namespace {

using fw::Json;

// Each reader takes a key and returns an expected value; unsigned_integer covers the full u64
// range, and optional_text gives nullopt both for JSON null and for a missing key.
TEST(Args, ReadsEachKind) {
    Json args = {{"title", "hi"},
                 {"on", true},
                 {"count", -3},
                 {"big", 18446744073709551615ull},
                 {"none", nullptr}};
    fw::Args read("notify", args);
    EXPECT_EQ(read.text("title").value(), "hi");
    EXPECT_EQ(read.boolean("on").value(), true);
    EXPECT_EQ(read.integer("count").value(), -3);
    EXPECT_EQ(read.unsigned_integer("big").value(), 18446744073709551615ull);
    EXPECT_EQ(read.optional_text("none").value(), std::nullopt);
    EXPECT_EQ(read.optional_text("absent").value(), std::nullopt);
    EXPECT_EQ(read.optional_text("title").value(), "hi");
}

// Every refusal reads "invalid args `key` for command `name`: " and then the reason, compared
// exactly. A float fails integer as a wrong type, while the u64 maximum fails as a wrong value,
// outside i64; optional_text still refuses a present value of the wrong type.
TEST(Args, RefusalsNameTheKeyAndTheCommand) {
    Json args = {{"count", 2.5},
                 {"title", 3},
                 {"on", "yes"},
                 {"big", 18446744073709551615ull},
                 {"url", false}};
    fw::Args read("set_badge", args);
    // An accepted result becomes "(accepted)", so an unexpected success shows up in the failing
    // comparison.
    auto message = [](auto result) {
        return result.has_value() ? std::string("(accepted)") : result.error();
    };
    EXPECT_EQ(message(read.integer("count")), "invalid args `count` for command `set_badge`: "
                                              "invalid type: floating point `2.5`, expected i64");
    EXPECT_EQ(message(read.integer("big")), "invalid args `big` for command `set_badge`: invalid "
                                            "value: integer `18446744073709551615`, expected i64");
    EXPECT_EQ(message(read.text("title")), "invalid args `title` for command `set_badge`: invalid "
                                           "type: integer `3`, expected a string");
    EXPECT_EQ(
        message(read.boolean("on")),
        "invalid args `on` for command `set_badge`: invalid type: a string, expected a boolean");
    EXPECT_EQ(message(read.text("missing")),
              "invalid args `missing` for command `set_badge`: missing required key");
    EXPECT_EQ(message(read.optional_text("url")),
              "invalid args `url` for command `set_badge`: invalid type: boolean `false`, expected "
              "a string");
    EXPECT_EQ(message(read.unsigned_integer("count")),
              "invalid args `count` for command `set_badge`: invalid type: floating point `2.5`, "
              "expected u64");
}

} // namespace
