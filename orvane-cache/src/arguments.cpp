// Reading the cache commands' arguments: texts, counts, lists of texts and the records
// PutEntry, TimelineIn and PageIn (as objects, or as arrays of their fields in order).
#include <orvane_cache/arguments.hpp>
#include <orvane_cache/stored_json.hpp>

#include <span>

namespace orvane_cache::arguments {

namespace {

// The kinds of value a record field may demand. `Any` matches every JSON value, null included, so
// `misfit` skips both the type check and the UTF-8 check for it.
enum class Kind { String, Array, Boolean, Any };

// One position in a record: its key in object form, the kind it must have, and whether it must be
// present. Its index in the shape's array is also its element index in array form.
struct Field {
    std::string_view name;
    Kind kind;
    bool required;
};

// The layout of one record type, shared by `misfit` and by the readers that move fields out by
// index.
struct RecordShape {
    std::string_view name;
    std::span<const Field> fields;
    // In array form only trailing optional fields can be left out, so this is the count of leading
    // required fields. For example, PutEntry's 2 accepts ["k", "key"] with no value.
    std::size_t min_array_length; // the required fields
};

// Field order fixes the indexes `put_entries` uses: 0 kind, 1 key, 2 value. Reordering here means
// changing those reads too.
constexpr Field PUT_ENTRY_FIELDS[] = {
    {"kind", Kind::String, true}, {"key", Kind::String, true}, {"value", Kind::Any, false}};
// Indexes 0 to 3 are read by `timelines` as conv, messages, has_more and extra.
constexpr Field TIMELINE_FIELDS[] = {{"conv", Kind::String, true},
                                     {"messages", Kind::Array, true},
                                     {"has_more", Kind::Boolean, true},
                                     {"extra", Kind::Any, false}};
// Indexes 0 to 3 are read by `page` as conv, messages, has_more and newest.
constexpr Field PAGE_FIELDS[] = {{"conv", Kind::String, true},
                                 {"messages", Kind::Array, true},
                                 {"has_more", Kind::Boolean, true},
                                 {"newest", Kind::Boolean, false}};
constexpr RecordShape PUT_ENTRY{"PutEntry", PUT_ENTRY_FIELDS, 2};
constexpr RecordShape TIMELINE_IN{"TimelineIn", TIMELINE_FIELDS, 3};
constexpr RecordShape PAGE_IN{"PageIn", PAGE_FIELDS, 3};

// The wording for a field's kind in type-mismatch messages.
const char* expected_name(Kind kind) {
    switch (kind) {
    case Kind::String:
        return "a string";
    case Kind::Array:
        return "a sequence";
    case Kind::Boolean:
        return "a boolean";
    default:
        return "any value";
    }
}

// `Any` and every other unlisted kind accept any value.
bool has_kind(const fw::Json& value, Kind kind) {
    switch (kind) {
    case Kind::String:
        return value.is_string();
    case Kind::Array:
        return value.is_array();
    case Kind::Boolean:
        return value.is_boolean();
    default:
        return true;
    }
}

// The field's value in either form, or nullptr when it is absent.
fw::Json* field_of(fw::Json& record, const RecordShape& shape, std::size_t index) {
    // Array form looks up by position and object form by key. A JSON null that is present is
    // returned, not treated as absent, so a null in a required typed field fails the type check.
    if (record.is_array())
        return index < record.size() ? &record[index] : nullptr;
    auto it = record.find(shape.fields[index].name);
    return it == record.end() ? nullptr : &*it;
}

// Checks a record's shape; the reason when it does not fit.
std::optional<std::string> misfit(fw::Json& record, const RecordShape& shape) {
    // A scalar record, for example a number, is rejected before any field is looked at.
    if (!record.is_object() && !record.is_array())
        return "invalid type: " + fw::Args::describe(record) + ", expected struct " +
               std::string(shape.name);
    if (record.is_array()) {
        const auto length = std::to_string(record.size());
        // For TimelineIn, ["c", []] gives "invalid length 2, expected struct TimelineIn with 4
        // elements". The message names the full field count, not the minimum of 3.
        if (record.size() < shape.min_array_length)
            return "invalid length " + length + ", expected struct " + std::string(shape.name) +
                   " with " + std::to_string(shape.fields.size()) + " elements";
        // An array longer than the field list, such as 5 elements for PageIn, has no field for its
        // extra element.
        if (record.size() > shape.fields.size())
            return "invalid length " + length + ", expected fewer elements in array";
    }
    // Fields are checked in declaration order, and only the first problem is reported.
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        const Field& field = shape.fields[i];
        const fw::Json* value = field_of(record, shape, i);
        if (!value) {
            if (field.required)
                return "missing field `" + std::string(field.name) + "`";
            continue;
        }
        if (field.kind == Kind::Any)
            continue;
        if (!has_kind(*value, field.kind))
            return "invalid type: " + fw::Args::describe(*value) + " for field `" +
                   std::string(field.name) + "`, expected " + expected_name(field.kind);
        // String fields must also be valid UTF-8; Any fields never reach this check.
        if (field.kind == Kind::String && !is_utf8(value->get_ref<const std::string&>()))
            return "field `" + std::string(field.name) + "` is not valid UTF-8";
    }
    return std::nullopt;
}

// This prefixes a reason with the element's position, for example "element 3: missing field
// `key`".
std::string element_reason(std::size_t index, const std::string& reason) {
    return "element " + std::to_string(index) + ": " + reason;
}

// The list under `key` once every element fits `shape`; else the invalid-argument text.
Read<fw::Json*> record_list(const fw::Args& reader, fw::Json& args, std::string_view key,
                            const RecordShape& shape) {
    // Only the error of `value(key)` is used. The list itself is taken from `args` as a mutable
    // reference so that the callers can later move fields out of it.
    auto found = reader.value(key);
    if (!found)
        return std::unexpected(found.error());
    fw::Json& list = args[std::string(key)];
    if (!list.is_array())
        return std::unexpected(reader.invalid(key, "invalid type: " + fw::Args::describe(list) +
                                                       ", expected a sequence"));
    // Every element is validated before anything is returned. Callers that move fields out
    // therefore never meet a half-checked record, and one bad element rejects the whole list.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (auto reason = misfit(list[i], shape))
            return std::unexpected(reader.invalid(key, element_reason(i, *reason)));
    }
    return &list;
}

// An optional value taken out of the arguments; a JSON null counts as absent.
std::optional<fw::Json> take_optional(fw::Json* value) {
    // Absent and null both give nullopt. Otherwise the value is moved out of the arguments, which
    // leaves the source moved-from.
    if (!value || value->is_null())
        return std::nullopt;
    return std::move(*value);
}

// This requires a non-null pointer to a JSON string. `misfit` guarantees that for required String
// fields.
std::string take_text(fw::Json* value) {
    return std::move(value->get_ref<std::string&>());
}

} // namespace

// Absent or null gives nullopt. Any other value is read by `unsigned_integer`, and its error is
// passed through unchanged.
Read<std::optional<std::uint64_t>> Reader::optional_count(std::string_view key) const {
    const fw::Json* value = optional_value(key);
    if (!value || value->is_null())
        return std::nullopt;
    auto count = unsigned_integer(key);
    if (!count)
        return std::unexpected(count.error());
    return std::optional<std::uint64_t>(*count);
}

// An empty array gives an empty vector. The strings are copied, not moved, and the first
// non-string or non-UTF-8 element stops the read with its index in the message.
Read<std::vector<std::string>> Reader::texts_of(std::string_view key, const fw::Json& value) const {
    if (!value.is_array())
        return std::unexpected(
            invalid(key, "invalid type: " + fw::Args::describe(value) + ", expected a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto& element = value[i];
        if (!element.is_string())
            return std::unexpected(
                invalid(key, element_reason(i, "invalid type: " + fw::Args::describe(element) +
                                                   ", expected a string")));
        const auto& text = element.get_ref<const std::string&>();
        if (!is_utf8(text))
            return std::unexpected(invalid(key, element_reason(i, "not valid UTF-8")));
        out.push_back(text);
    }
    return out;
}

// Unlike `optional_texts`, a missing key is an error here, reported by `value(key)`.
Read<std::vector<std::string>> Reader::texts(std::string_view key) const {
    auto found = value(key);
    if (!found)
        return std::unexpected(found.error());
    return texts_of(key, **found);
}

// Absent or null gives nullopt; any other value must pass `texts_of`.
Read<std::optional<std::vector<std::string>>> Reader::optional_texts(std::string_view key) const {
    const fw::Json* value = optional_value(key);
    if (!value || value->is_null())
        return std::nullopt;
    auto list = texts_of(key, *value);
    if (!list)
        return std::unexpected(list.error());
    return std::optional<std::vector<std::string>>(std::move(*list));
}

// This reads `args_` directly and moves the value out, which is why the method is non-const. A
// null counts as absent.
Read<std::optional<fw::Json>> Reader::optional_any(std::string_view key) {
    auto it = args_.find(key);
    if (it == args_.end())
        return std::nullopt;
    return take_optional(&*it);
}

Read<std::vector<PutEntry>> Reader::put_entries(std::string_view key) {
    auto list = record_list(*this, args_, key, PUT_ENTRY);
    if (!list)
        return std::unexpected(list.error());
    std::vector<PutEntry> out;
    out.reserve((*list)->size());
    for (auto& record : **list) {
        // Kind and key were checked as required strings. Value may be missing or null, and both
        // give an empty optional.
        out.push_back(PutEntry{take_text(field_of(record, PUT_ENTRY, 0)),
                               take_text(field_of(record, PUT_ENTRY, 1)),
                               take_optional(field_of(record, PUT_ENTRY, 2))});
    }
    return out;
}

Read<std::vector<TimelineIn>> Reader::timelines(std::string_view key) {
    auto list = record_list(*this, args_, key, TIMELINE_IN);
    if (!list)
        return std::unexpected(list.error());
    std::vector<TimelineIn> out;
    out.reserve((*list)->size());
    for (auto& record : **list) {
        TimelineIn timeline;
        timeline.conv = take_text(field_of(record, TIMELINE_IN, 0));
        // The messages array is moved whole; `misfit` checked only that it is an array, not what
        // its elements are.
        timeline.messages = std::move(*field_of(record, TIMELINE_IN, 1));
        timeline.has_more = field_of(record, TIMELINE_IN, 2)->get<bool>();
        // A 3-element array form leaves extra absent, which gives nullopt.
        timeline.extra = take_optional(field_of(record, TIMELINE_IN, 3));
        out.push_back(std::move(timeline));
    }
    return out;
}

// A single record, not a list, validated with the same shape rules before its fields are moved
// out.
Read<PageIn> Reader::page(std::string_view key) {
    auto found = value(key);
    if (!found)
        return std::unexpected(found.error());
    fw::Json& record = args_[std::string(key)];
    if (auto reason = misfit(record, PAGE_IN))
        return std::unexpected(invalid(key, *reason));
    PageIn page;
    page.conv = take_text(field_of(record, PAGE_IN, 0));
    page.messages = std::move(*field_of(record, PAGE_IN, 1));
    page.has_more = field_of(record, PAGE_IN, 2)->get<bool>();
    // A null `newest` never reaches here. Its kind is Boolean, so `misfit` rejects null, unlike
    // the Any field `extra`.
    if (const fw::Json* newest = field_of(record, PAGE_IN, 3))
        page.newest = newest->get<bool>();
    return page;
}

} // namespace orvane_cache::arguments
