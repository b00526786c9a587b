// JSON helpers shared by every library: a strict reader for typed records and a compact writer
// that splices already-validated JSON text verbatim.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

using Json = nlohmann::json;

namespace json {

// The deepest nesting of arrays and objects that the program takes anywhere: a document read
// from a file or a server, each argument value of a page's command, a value stored for later.
// Deeper input is refused with a message, so no recursive walk of a value can run out of stack.
inline constexpr std::size_t MAX_DEPTH = 128;

struct ParseOptions {
    // A name repeated in one object fails the parse (typed records); when false the later
    // member wins.
    bool reject_repeated_members = true;
    // Nesting deeper than this fails the parse, unless mark_too_deep.
    std::size_t max_depth = MAX_DEPTH;
    // A container nested deeper than max_depth is checked but not built: it reads as null, and
    // parse_marked() says where it stood, so that the caller can say which part was too deep.
    bool mark_too_deep = false;
};

// A document as parse_marked() reads it.
struct Marked {
    Json value;
    // Where each container passed over as too deep stood (null in `value`), in text order. Of a
    // repeated name only the member that was kept counts.
    std::vector<Json::json_pointer> too_deep;
};

// Parses one JSON document (RFC 8259). Only spaces, tabs, line feeds and carriage returns may
// surround the value; a byte-order mark is refused. Strings hold UTF-8; a lone UTF-16
// surrogate escape (what JSON.stringify writes for half of a character) is held as that code
// unit in its three-byte form and written back by dump() as the same escape. Never throws;
// the error text says what was wrong and where.
std::expected<Json, std::string> parse(std::string_view text, ParseOptions options = {});

// parse(), and where it passed over parts nested too deep (ParseOptions::mark_too_deep).
std::expected<Marked, std::string> parse_marked(std::string_view text, ParseOptions options);

// Whether parse() would accept `text` with the same options, without building the value.
bool is_valid(std::string_view text, ParseOptions options = {});

// True when `text` is well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_utf8(std::string_view text);

// True when `text` is what parse() can give as a string: UTF-8 in which lone surrogates may
// stand in their three-byte form. dump() writes such a text without replacing anything.
bool is_string_value(std::string_view text);

// Compact text of a value: no whitespace, object members in ascending byte order of their
// names, non-ASCII written as is, a lone surrogate as its \u escape, any other invalid UTF-8
// in strings replaced by U+FFFD. Never throws.
std::string dump(const Json& value);

// Two-space pretty text of a value; invalid UTF-8 (lone surrogates included) becomes U+FFFD.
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
    // Makes room for `bytes` of text at once, so that a large text whose size is known ahead
    // is written without its buffer growing (and being copied) step by step.
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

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
