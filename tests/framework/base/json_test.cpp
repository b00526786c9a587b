// The strict JSON reader, typed records and the raw-splicing writer.
#include <framework/base/json.hpp>

#include <gtest/gtest.h>

namespace {

using fw::Json;

TEST(JsonParse, AcceptsAndRefusesDocuments) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {R"({"a":1})", true},
        {" {\"a\":1} \t\r\n", true},
        {R"({"a":1} x)", false},           // only whitespace may follow
        {R"({"a":1}{"b":2})", false},      // two documents
        {R"({"a":1,"a":2})", false},       // repeated member
        {R"({"a":{"b":1,"b":1}})", false}, // repeated member deeper down
        {R"([{"a":1},{"a":2}])", true},    // same name in two objects is fine
        {"1e400", false},                  // out of range
        {"\"\xff\"", false},               // invalid UTF-8
        {"", false},
        {"nul", false},
        {std::string("0\0x", 3), false},            // nothing but whitespace after the value
        {std::string("{\"a\":1}\0", 8), false},     // not even a NUL
        {"\xEF\xBB\xBF{\"a\":1}", false},           // JSON text has no byte-order mark
        {R"({"a":1,"\u0061":2})", false},           // the same name, once escaped
        {R"({"\u00e9":1,"é":2})", false},           // the same name, escaped and not
        {R"({"\ud83d":1,"\ud83d\ude00":2})", true}, // half an emoji is another name
        {R"("\ud83d")", true},                      // JSON.stringify of half an emoji
        {R"("\ude00\ud83d")", true},                // the halves the wrong way round
        {"\"\xed\xa0\xbd\"", false},                // a surrogate as raw bytes is no UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::json::parse(c.text).has_value(), c.ok) << c.text;
}

TEST(JsonParse, NumbersKeepTheirKind) {
    struct Case {
        const char* text;
        Json::value_t type;
        std::string written;
    } cases[] = {
        {"0", Json::value_t::number_unsigned, "0"},
        {"-0", Json::value_t::number_integer, "0"},
        {"-9223372036854775808", Json::value_t::number_integer, "-9223372036854775808"},
        {"-9223372036854775809", Json::value_t::number_float, "-9.223372036854776e+18"},
        {"18446744073709551615", Json::value_t::number_unsigned, "18446744073709551615"},
        {"18446744073709551616", Json::value_t::number_float, "1.8446744073709552e+19"},
        {"1.5", Json::value_t::number_float, "1.5"},
        {"-0.0", Json::value_t::number_float, "-0.0"},
        {"1E2", Json::value_t::number_float, "100.0"},
        {"1e-400", Json::value_t::number_float, "0.0"}, // too small reads as zero
        {"4e-320", Json::value_t::number_float, "4e-320"},
    };
    for (const auto& c : cases) {
        auto value = fw::json::parse(c.text);
        ASSERT_TRUE(value) << c.text << ": " << value.error();
        EXPECT_EQ(value->type(), c.type) << c.text;
        EXPECT_EQ(fw::json::dump(*value), c.written) << c.text;
        // The library's own reader reads the same value.
        EXPECT_EQ(*value, Json::parse(c.text)) << c.text;
    }
}

TEST(JsonParse, ALoneSurrogateIsKeptAndWrittenBackAsItsEscape) {
    struct Case {
        const char* text;
        std::string held;
        const char* written;
    } cases[] = {
        {R"("\ud83d")", "\xed\xa0\xbd", R"("\ud83d")"},
        {R"("\uDE00")", "\xed\xb8\x80", R"("\ude00")"},
        {R"("a\ud83d\ude00b")",
         "a\xf0\x9f\x98\x80"
         "b",
         "\"a\xf0\x9f\x98\x80"
         "b\""},
        {R"("\ud83d\ud83d\ude00")", "\xed\xa0\xbd\xf0\x9f\x98\x80", "\"\\ud83d\xf0\x9f\x98\x80\""},
        {R"("\ud83dx\u0041")", "\xed\xa0\xbdxA", R"("\ud83dxA")"},
        {R"("\u0000")", std::string(1, '\0'), R"("\u0000")"},
    };
    for (const auto& c : cases) {
        auto value = fw::json::parse(c.text);
        ASSERT_TRUE(value) << c.text << ": " << value.error();
        EXPECT_EQ(value->get<std::string>(), c.held) << c.text;
        EXPECT_EQ(fw::json::dump(*value), c.written) << c.text;
        EXPECT_TRUE(fw::json::is_string_value(c.held)) << c.text;
    }
    auto member = fw::json::parse(R"({"\ud83d":["\ude00"]})");
    ASSERT_TRUE(member);
    EXPECT_EQ(fw::json::dump(*member), R"({"\ud83d":["\ude00"]})");
    EXPECT_FALSE(fw::json::is_utf8("\xed\xa0\xbd"));
    EXPECT_FALSE(fw::json::is_string_value("\xed\xa0"));
    EXPECT_FALSE(fw::json::is_string_value("\xff"));
}

TEST(JsonParse, ATooDeepContainerCanBeMarkedInsteadOfFailing) {
    const std::string deep = std::string(500, '[') + "\"]{\"" + std::string(500, ']');
    auto marked = fw::json::parse_marked(R"({"a":[1,)" + deep + R"(],"b":2})",
                                         {.max_depth = 3, .mark_too_deep = true});
    ASSERT_TRUE(marked) << marked.error();
    EXPECT_EQ(marked->too_deep, std::vector{Json::json_pointer("/a/1/0")});
    EXPECT_TRUE(marked->value["a"][1][0].is_null());
    EXPECT_EQ(marked->value["b"], 2);
    auto dropped =
        fw::json::parse_marked(R"([[[[{"a":[1,-2.5e3,true,false,null,"x",{},[]],"a":{}}]]]])",
                               {.max_depth = 3, .mark_too_deep = true});
    ASSERT_TRUE(dropped) << dropped.error();
    EXPECT_EQ(dropped->too_deep, std::vector{Json::json_pointer("/0/0/0")});
    EXPECT_TRUE(dropped->value[0][0][0].is_null());
    // What is dropped must still be JSON, and so must the rest.
    for (std::string broken :
         {R"({"a":[[[[[}]]]]})", R"({"a":[[[[[]]]]]} x)", R"({"a":[[[[[)", R"([[[["d"9]]]])",
          R"([[[[1 9]]]])", R"([[[[1,]]]])", R"([[[[,1]]]])", R"([[[{"b" 1}]]])", R"([[[{"b":}]]])",
          R"([[[{"b":1,}]]])", R"([[[{1:2}]]])", R"([[[[tru]]]])", R"([[[[01]]]])",
          R"([[[["\x"]]]])", R"([[[[1e400]]]])", "[[[[\"\x01\"]]]]"}) {
        EXPECT_FALSE(fw::json::parse(broken, {.max_depth = 3, .mark_too_deep = true})) << broken;
        EXPECT_FALSE(fw::json::is_valid(broken, {.max_depth = 3, .mark_too_deep = true}));
    }
}

// Of a repeated name only the member kept counts, also for the parts noted as too deep.
TEST(JsonParse, ATooDeepPartOfAReplacedMemberIsNoLongerNoted) {
    const fw::json::ParseOptions marking{
        .reject_repeated_members = false, .max_depth = 2, .mark_too_deep = true};
    struct Case {
        std::string text;
        std::vector<std::string> too_deep; // as JSON pointers
    } cases[] = {
        {R"({"a":[[1]],"a":2})", {}},
        {R"({"a":2,"a":[[1]]})", {"/a/0"}},
        {R"({"a":[[1]],"a":[0,[2]]})", {"/a/1"}},
        {R"({"a":{"b":[1]},"b":[[1]],"a":{"b":0}})", {"/b/0"}},
        {R"({"a":{"b":[1],"b":0},"a":{"b":[2]}})", {"/a/b"}},
        {R"([{"x/y~":[1],"x/y~":[2]},[[3]]])", {"/0/x~1y~0", "/1/0"}},
        {R"([[[1]]])", {"/0/0"}},
    };
    for (const auto& c : cases) {
        auto read = fw::json::parse_marked(c.text, marking);
        ASSERT_TRUE(read) << c.text << ": " << read.error();
        std::vector<std::string> noted;
        for (const auto& at : read->too_deep) {
            noted.push_back(at.to_string());
            EXPECT_TRUE(read->value.at(at).is_null()) << c.text;
        }
        EXPECT_EQ(noted, c.too_deep) << c.text;
    }
    EXPECT_FALSE(fw::json::parse_marked("[[1]]", {.max_depth = 1})); // not marking: refused
}

TEST(JsonParse, RepeatedMembersCanKeepTheLaterOne) {
    auto value = fw::json::parse(R"({"a":1,"a":2})", {.reject_repeated_members = false});
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["a"], 2);
}

TEST(JsonParse, DepthIsCapped) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    auto refused = fw::json::parse(deep);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("nesting"), std::string::npos);
    EXPECT_FALSE(fw::json::is_valid(deep));
    EXPECT_TRUE(fw::json::parse(std::string(100, '[') + std::string(100, ']')));
}

TEST(JsonParse, ErrorsNameTheProblemWithoutTheLibraryPrefix) {
    auto refused = fw::json::parse(R"({"a":1,"a":2})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "repeated member `a`");
    auto syntax = fw::json::parse("{");
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().find("[json.exception"), std::string::npos);
}

TEST(JsonDump, CompactSortedAndNonAsciiKept) {
    auto value = fw::json::parse(R"({"b":1,"a":{"d":"x/ü","c":[true,null]}})");
    ASSERT_TRUE(value);
    EXPECT_EQ(fw::json::dump(*value), R"({"a":{"c":[true,null],"d":"x/ü"},"b":1})");
    Json bad = std::string("a\xff");
    EXPECT_EQ(fw::json::dump(bad), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonDump, WritesTheLibrarysTextForValidUtf8) {
    const char* documents[] = {
        R"({"b":1,"a":[true,false,null,-0.0,1.5e300,-7,18446744073709551615,0.1],"c":{}})",
        R"(["", "plain text", "q\"uote\\back", "\u0000\u0001\u001f\u007f", "\b\f\n\r\t"])",
        R"({"é":"caf\u00e9 😀 \u2028", "z":[[],[[]],{"":{"x":"\u001e"}}], "n":-12.5e-7})",
        R"({"body":"a long run of plain text with a \" in the middle and one at the end\""})",
        R"(12345)",
        R"("just a string")",
    };
    for (const char* text : documents) {
        auto value = fw::json::parse(text);
        ASSERT_TRUE(value) << text << ": " << value.error();
        EXPECT_EQ(fw::json::dump(*value), value->dump()) << text;
    }
}

TEST(JsonRecord, ObjectOrArrayForm) {
    auto object = fw::json::parse(R"({"version":"1","file":"a.zip","extra":3})");
    auto record = fw::json::Record::read(*object, {"version", "file", "sha256"});
    ASSERT_TRUE(record);
    EXPECT_EQ(*record->get("file"), "a.zip");
    EXPECT_EQ(record->get("sha256"), nullptr);

    auto array = fw::json::parse(R"(["1","a.zip"])");
    auto from_array = fw::json::Record::read(*array, {"version", "file", "sha256"});
    ASSERT_TRUE(from_array);
    EXPECT_EQ(*from_array->get("version"), "1");
    EXPECT_EQ(from_array->get("sha256"), nullptr);

    auto too_long = fw::json::parse(R"(["1","a","b","c"])");
    EXPECT_FALSE(fw::json::Record::read(*too_long, {"version", "file", "sha256"}));
    EXPECT_FALSE(fw::json::Record::read(*array, {"version", "file"}, false));
    EXPECT_FALSE(fw::json::Record::read(Json("text"), {"version"}));
}

TEST(JsonWriter, SplicesRawTextAndEscapesStrings) {
    fw::json::Writer out;
    out.begin_object()
        .key("raw")
        .raw(R"({"z":1,"a":2})")
        .key("text")
        .string("q\"\\\n\x01/é")
        .key("list")
        .begin_array()
        .integer(-3)
        .unsigned_integer(18446744073709551615ull)
        .boolean(false)
        .null()
        .end_array()
        .key("empty")
        .begin_object()
        .end_object()
        .end_object();
    EXPECT_EQ(
        out.text(),
        R"({"raw":{"z":1,"a":2},"text":"q\"\\\n\u0001/é","list":[-3,18446744073709551615,false,null],"empty":{}})");
    EXPECT_TRUE(fw::json::is_valid(out.text()));
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
    for (std::string bad : {std::string("\xc0\xaf"), std::string("\xed\xa0"),
                            std::string("\xf4\x90\x80\x80"), std::string("\xe2\x82")}) {
        std::string out;
        fw::json::append_string_literal(out, bad);
        EXPECT_TRUE(fw::json::is_valid(out)) << out;
        EXPECT_NE(out.find("\xEF\xBF\xBD"), std::string::npos);
    }
    // A surrogate's three bytes are how the reader holds a lone surrogate escape.
    std::string out;
    fw::json::append_string_literal(out, "\xed\xa0\x80");
    EXPECT_EQ(out, R"("\ud800")");
}

} // namespace

namespace {

// The fast validator answers exactly as the full parser does.
TEST(JsonValidate, AgreesWithTheParser) {
    std::vector<std::string> inputs = {
        "0",
        "-0",
        "01",
        "-",
        "1.",
        ".5",
        "1e5",
        "1E+5",
        "1e",
        "1e-",
        "-1.5e-3",
        "1e400",
        "-1e400",
        "123456789012345678901234567890",
        "true",
        "tru",
        "null",
        "nulll",
        "\"\"",
        "\"a\\u00e9\"",
        "\"\\ud83d\\ude00\"",
        "\"\\ud83d\"",
        "\"\\ude00\"",
        "\"\\ud83dx\"",
        "\"\\x\"",
        "\"tab\there\"",
        "\"\xc3\xa9\"",
        "\"\xc3\"",
        "\"\xe0\x80\x80\"",
        "\"\xed\xa0\x80\"",
        "\"\xf0\x9f\x98\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "[]",
        "[1,]",
        "[,1]",
        "[1 2]",
        "{}",
        "{\"a\":1}",
        "{\"a\":1,}",
        "{\"a\"1}",
        "{a:1}",
        "{\"a\":1,\"a\":2}",
        "{\"a\":{\"b\":[1,{\"c\":null}]}}",
        " [ 1 , 2 ] ",
        "[1]x",
        "",
        " ",
        "[1]\t\r\n",
        "\"unterminated",
        "{\"k\":\"v\"",
        std::string(200, '[') + std::string(200, ']'),
        std::string(100, '[') + std::string(100, ']'),
        std::string(128, '[') + std::string(128, ']'),
        std::string(129, '[') + std::string(129, ']'),
        std::string("0\0x", 3),
        std::string("\0", 1),
        std::string("\"a\0b\"", 5),
        "\xEF\xBB\xBF"
        "0",
        "\xEF\xBB\xBF",
        "0\xEF\xBB\xBF",
        "{\"a\":1,\"\\u0061\":2}",
        "{\"a\":{\"\\u0062\":1,\"b\":2}}",
        "{\"\\ud83d\":1,\"\\ud83d\":2}",
        "{\"\\ud83d\\ude00\":1,\"\xf0\x9f\x98\x80\":2}",
        "{\"\\/\":1,\"/\":2}",
        "{\"\\u0000\":1,\"\\u0000\":2}",
        "\"\\ud83d\\u\"",
        "\"\\ud83d\\u12\"",
        "\"\\ud83d\\\"",
        "\"\\ud83d\\n\"",
        "\"\\uDBFF\\uDFFF\"",
        "1.5e308",
        "1.8e308",
        "1e-400",
        "-1e-400",
        "0.00000000000000000000000000000000000001",
        std::string(400, '9'),
        std::string(400, '9') + ".5",
        "1" + std::string(400, '0') + "e-400",
        "-",
        "+1",
        "0x10",
        "1.e5",
        "[1,2,3]]",
        "{\"a\":1}}",
    };
    std::string base = R"({"b":[1,2.5,-3e2,"x\n\u00e9",true,false,null],"a":{"c":"ü"}})";
    for (std::size_t cut = 0; cut < base.size(); ++cut)
        inputs.push_back(base.substr(0, cut));
    for (std::size_t at = 0; at < base.size(); ++at) {
        for (char c : {'"', '{', ']', ',', ':', '\\', 'e', '\x01'}) {
            std::string mutated = base;
            mutated[at] = c;
            inputs.push_back(mutated);
        }
    }
    for (const auto& input : inputs) {
        EXPECT_EQ(fw::json::is_valid(input), fw::json::parse(input).has_value()) << input;
        fw::json::ParseOptions lenient{.reject_repeated_members = false};
        EXPECT_EQ(fw::json::is_valid(input, lenient), fw::json::parse(input, lenient).has_value())
            << input;
        fw::json::ParseOptions marking{.max_depth = 2, .mark_too_deep = true};
        EXPECT_EQ(fw::json::is_valid(input, marking), fw::json::parse(input, marking).has_value())
            << input;
    }
}

// Long strings are scanned many bytes at a time (reading, the UTF-8 checks and writing): a byte
// that ends the plain run must be found wherever it lies in the text, also in its last bytes.
TEST(JsonValidate, FindsEverySpecialByteInLongStrings) {
    struct Probe {
        std::string bytes;
        bool valid;
        std::string decoded; // the probe's part of the value, when valid
        bool utf8;           // whether the probe's bytes are UTF-8 as they stand
    } probes[] = {
        {"\"", false, "", true},              // the string ends early, text follows
        {"\\n", true, "\n", true},            // an escape
        {"\\q", false, "", true},             // a bad escape
        {"\x1f", false, "", true},            // a control character
        {"\x7f", true, "\x7f", true},         // DEL is allowed as it is
        {" ", true, " ", true},               // the lowest plain byte
        {"\xc3\xa9", true, "\xc3\xa9", true}, // UTF-8
        {"\xff", false, "", false},           // never UTF-8
        {"\xe0\x80\x80", false, "", false},   // overlong
        {"\\u00e9", true, "\xc3\xa9", true},  // an escaped letter
        {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80", true},
    };
    for (std::size_t length : {15u, 16u, 17u, 31u, 40u}) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (const auto& probe : probes) {
                const std::string plain(length, 'a');
                const std::string value = plain.substr(0, at) + probe.bytes + plain.substr(at);
                const std::string text = "[\"" + value + "\",1]";
                const auto parsed = fw::json::parse(text);
                EXPECT_EQ(parsed.has_value(), probe.valid) << text;
                EXPECT_EQ(fw::json::is_valid(text), probe.valid) << text;
                EXPECT_EQ(fw::json::is_utf8(value), probe.utf8) << text;
                EXPECT_EQ(fw::json::is_string_value(value), probe.utf8) << text;
                if (parsed && probe.valid) {
                    const std::string expected =
                        plain.substr(0, at) + probe.decoded + plain.substr(at);
                    EXPECT_EQ((*parsed)[0].get<std::string>(), expected) << text;
                    // Written back and read again, the value is the same.
                    const auto again = fw::json::parse(fw::json::dump(*parsed));
                    ASSERT_TRUE(again.has_value()) << text;
                    EXPECT_EQ((*again)[0].get<std::string>(), expected) << text;
                }
            }
        }
    }
}

} // namespace
