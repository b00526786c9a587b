// The stored form of JSON values (compact, members sorted) and the check of stored text before
// it is spliced verbatim into a result.
#pragma once

#include <orvane_cache/error.hpp>

#include <framework/base/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane_cache {

// Deepest nesting of arrays and objects that a stored value may have: the program's one limit,
// which the JSON reader also applies when the text is read back.
inline constexpr std::size_t MAX_STORED_DEPTH = fw::json::MAX_DEPTH;

// The compact text of `value` as it is stored. A value that cannot be written faithfully
// (nested deeper than MAX_STORED_DEPTH, or holding a string that is neither UTF-8 nor a lone
// surrogate as the JSON reader holds it) is a Json error.
Result<std::string> stored_form(const fw::Json& value);

// Checks that stored text is one JSON document and returns it without surrounding whitespace,
// ready to be placed verbatim into a result; a Json error carries the reader's message.
Result<std::string_view> checked_stored(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view text);

} // namespace orvane_cache
