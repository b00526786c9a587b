// Fuzz target: the JSON reader. parse() and is_valid() agree on every input and option set, and a
// value that parse() gives reads back as itself from its compact text.
#include "fuzz_check.hpp"

#include <framework/json.hpp>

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

bool holds_discarded(const Json& value) {
    if (value.is_discarded())
        return true;
    if (value.is_structured())
        for (const auto& inner : value)
            if (holds_discarded(inner))
                return true;
    return false;
}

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text_of(data, size);
    for (const auto& options : OPTION_SETS) {
        auto value = json::parse(text, options);
        FUZZ_CHECK(json::is_valid(text, options) == value.has_value());
        if (!value) {
            FUZZ_CHECK(!value.error().empty());
            continue;
        }
        if (holds_discarded(*value))
            continue; // a part passed over as too deep has no text of its own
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
