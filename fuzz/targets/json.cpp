// Fuzz target: the JSON reader. parse(), parse_marked() and is_valid() agree on every input and
// option set, they agree with a second implementation of the grammar (nlohmann's strict reader)
// where the two are meant to agree, and a value that parse() gives reads back as itself from its
// compact text.
#include <framework/base/json.hpp>

#include <fuzz_check.hpp>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace fw;

// The option sets the program reads with: typed records, page requests, and a shallow limit
// that the fuzzer reaches easily.
constexpr json::ParseOptions OPTION_SETS[] = {
    {},
    {.reject_repeated_members = false, .max_depth = json::MAX_DEPTH + 2, .mark_too_deep = true},
    {.reject_repeated_members = false, .max_depth = 3, .mark_too_deep = false},
    {.reject_repeated_members = true, .max_depth = 2, .mark_too_deep = true},
};

// Every string of a parsed value is text that dump() writes back without loss.
void check_strings(const Json& value) {
    if (value.is_string())
        FUZZ_CHECK(json::is_string_value(value.get_ref<const std::string&>()));
    if (value.is_object())
        for (const auto& [name, inner] : value.items()) {
            FUZZ_CHECK(json::is_string_value(name));
            check_strings(inner);
        }
    else if (value.is_array())
        for (const auto& inner : value)
            check_strings(inner);
}

// What nlohmann's own strict reader, a second implementation of the grammar, sees in a text:
// whether it is one JSON document, how deep it nests and whether an object repeats a name
// (compared after unescaping).
struct SecondReading final : nlohmann::json_sax<Json> {
    explicit SecondReading(std::size_t counted) : counted_depth(counted) {}
    std::size_t counted_depth;
    bool repeated = false;
    std::size_t depth = 0;
    std::size_t deepest = 0;
    std::vector<std::set<std::string>> names;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t& name) override {
        // A part nested past the limit may be dropped unread: repeats count only above it.
        if (!names.back().insert(name).second && depth <= counted_depth)
            repeated = true;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    bool open() {
        names.emplace_back();
        deepest = std::max(deepest, ++depth);
        return true;
    }
    bool close() {
        names.pop_back();
        --depth;
        return true;
    }
};

// A \u escape of a UTF-16 surrogate: ours keeps a lone one, nlohmann refuses it.
bool has_surrogate_escape(std::string_view text) {
    for (std::size_t at = text.find("\\u"); at != std::string_view::npos;
         at = text.find("\\u", at + 1))
        if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
            std::string_view("89abcdefABCDEF").find(text[at + 3]) != std::string_view::npos)
            return true;
    return false;
}

void check_grammar(std::string_view text, const json::ParseOptions& options, bool accepted) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        FUZZ_CHECK(!accepted); // nlohmann skips a byte-order mark; ours refuses it
        return;
    }
    if (text.find('\0') != std::string_view::npos) {
        // No JSON text holds a NUL byte (nor may a string hold one unescaped); nlohmann's
        // reader stops at one as if the input ended there.
        FUZZ_CHECK(!accepted);
        return;
    }
    if (has_surrogate_escape(text))
        return;
    SecondReading second(options.mark_too_deep ? options.max_depth : SIZE_MAX);
    const bool well_formed = Json::sax_parse(text.begin(), text.end(), &second);
    if (accepted) {
        FUZZ_CHECK(well_formed);
        FUZZ_CHECK(!(options.reject_repeated_members && second.repeated));
        FUZZ_CHECK(options.mark_too_deep || second.deepest <= options.max_depth);
    } else if (well_formed && second.deepest < options.max_depth) {
        FUZZ_CHECK(options.reject_repeated_members && second.repeated);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text_of(data, size);
    for (const auto& options : OPTION_SETS) {
        auto value = json::parse(text, options);
        FUZZ_CHECK(json::is_valid(text, options) == value.has_value());
        check_grammar(text, options, value.has_value());
        auto marked = json::parse_marked(text, options);
        FUZZ_CHECK(marked.has_value() == value.has_value());
        if (!value) {
            FUZZ_CHECK(!value.error().empty());
            FUZZ_CHECK(marked.error() == value.error());
            continue;
        }
        // A part passed over as too deep stands as null where it was noted.
        FUZZ_CHECK(marked->value == *value);
        FUZZ_CHECK(options.mark_too_deep || marked->too_deep.empty());
        for (const auto& at : marked->too_deep)
            FUZZ_CHECK(value->contains(at) && value->at(at).is_null());
        check_strings(*value);
        const std::string compact = json::dump(*value);
        const json::ParseOptions lenient{.reject_repeated_members = false,
                                         .max_depth = options.max_depth};
        auto again = json::parse(compact, lenient);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *value);
        FUZZ_CHECK(json::dump(*again) == compact);
        FUZZ_CHECK(json::is_valid(compact, lenient));
    }
    return 0;
}
