// JSON helpers shared by every library: a strict reader for typed records and a compact writer
// that splices already-validated JSON text verbatim.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

using Json = nlohmann::json;

namespace json {

struct ParseOptions {
    // A name repeated in one object fails the parse (typed records); when false the later
    // member wins, as nlohmann does.
    bool reject_repeated_members = true;
    // Nesting deeper than this fails the parse instead of exhausting the stack.
    std::size_t max_depth = 128;
};

// Parses one JSON document. Only spaces, tabs, line feeds and carriage returns may follow the
// value. Never throws; the error text says what was wrong.
std::expected<Json, std::string> parse(std::string_view text, ParseOptions options = {});

// Checks that `text` is one valid JSON document (same rules as parse) without building it.
bool is_valid(std::string_view text, ParseOptions options = {});

// Compact text of a value: no whitespace, object members in ascending byte order of their
// names, non-ASCII written as is, invalid UTF-8 in strings replaced by U+FFFD. Never throws.
std::string dump(const Json& value);

// The same text as dump() for a value whose strings are all valid UTF-8, written faster: plain
// runs of a string are copied at once. Invalid UTF-8 is still replaced, byte by byte.
std::string dump_valid_utf8(const Json& value);

// Two-space pretty text of a value, same escaping rules as dump.
std::string dump_pretty(const Json& value);

// A typed record read from an object or, in its array form, from an array of the member values
// in field order. Members that the record does not name are ignored.
class Record {
  public:
    // `fields` lists the record's members in field order. An array longer than the field list
    // is refused; a shorter one leaves the trailing fields absent.
    static std::expected<Record, std::string> read(const Json& value,
                                                   std::initializer_list<std::string_view> fields,
                                                   bool allow_array_form = true);

    // The member's value, or nullptr when it is absent.
    const Json* get(std::string_view field) const;

  private:
    std::vector<std::pair<std::string, const Json*>> members_;
};

// Builds compact JSON text piece by piece; commas and colons are placed by the writer. Raw
// pieces must already be valid JSON and are copied verbatim.
class Writer {
  public:
    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);
    Writer& string(std::string_view text);
    Writer& integer(std::int64_t number);
    Writer& unsigned_integer(std::uint64_t number);
    Writer& number(double number);
    Writer& boolean(bool value);
    Writer& null();
    Writer& raw(std::string_view valid_json);
    Writer& value(const Json& value);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void before_value();
    std::string out_;
    std::vector<bool> first_in_container_;
    bool after_key_ = false;
};

// Appends `text` as a JSON string literal (quotes included) with the escaping of dump().
void append_string_literal(std::string& out, std::string_view text);

} // namespace json
} // namespace fw
