// Fuzz target: the cache commands' argument reader. Input: a command's arguments as JSON. Every
// read succeeds exactly when the value has the shape the cache takes, gives back what the page
// sent, and a refusal is the framework's invalid-argument message for that key.
#include <orvane_cache/arguments.hpp>

#include <framework/base/json.hpp>

#include <fuzz_check.hpp>

namespace {

using fw::Json;
using orvane_cache::arguments::Reader;

// The command name every Reader is built with, and the one each refusal message must quote after
// "for command".
constexpr std::string_view COMMAND = "put";

// Gives a pointer into `args` for `key`, or nullptr when the key is missing; the pointer is only
// good while `args` lives.
const Json* member(const Json& args, std::string_view key) {
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

// A missing key and an explicit JSON null both count as absent, so optional reads treat {"b":null}
// like {}.
bool absent(const Json* value) {
    return value == nullptr || value->is_null();
}

// A string counts as text only when its bytes are valid UTF-8; a JSON string holding invalid bytes
// is expected to be refused.
bool text(const Json& value) {
    return value.is_string() && fw::json::is_utf8(value.get_ref<const std::string&>());
}

// An empty array passes, and one element that is not text fails the whole list.
bool texts(const Json& value) {
    if (!value.is_array())
        return false;
    for (const auto& element : value)
        if (!text(element))
            return false;
    return true;
}

// A record's fields by name (object form) or by place (array form): `kinds` holds, per field,
// 's' (text), 'a' (array), 'b' (boolean) or '*' (anything); upper case when required.
struct Shape {
    // Indexed by position alongside `kinds`, so both must have the same length.
    std::vector<std::string_view> names;
    std::string_view kinds;
};
// `kind` and `key` are required text and `value` may be anything or missing: ["k","x"] fits, ["k"]
// does not.
const Shape PUT_ENTRY{{"kind", "key", "value"}, "SS*"};
const Shape TIMELINE{{"conv", "messages", "has_more", "extra"}, "SAB*"};
// `newest` is lower case, so a page may leave it out.
const Shape PAGE{{"conv", "messages", "has_more", "newest"}, "SABb"};

// In array form an index past the end gives nullptr, so only trailing optional fields can be left
// out; in object form the field is found by name.
const Json* field(const Json& record, const Shape& shape, std::size_t index) {
    if (record.is_array())
        return index < record.size() ? &record[index] : nullptr;
    return member(record, shape.names[index]);
}

// Counts the upper-case kinds as the required fields: PAGE needs 3, so an array of 3 or 4 passes
// the length test and one of 5 fails. In object form, members not named in the shape are ignored.
bool fits(const Json& record, const Shape& shape) {
    std::size_t required = 0;
    for (char kind : shape.kinds)
        required += (kind >= 'A' && kind <= 'Z') ? 1 : 0;
    if (record.is_array() && (record.size() < required || record.size() > shape.names.size()))
        return false;
    if (!record.is_array() && !record.is_object())
        return false;
    for (std::size_t i = 0; i < shape.names.size(); ++i) {
        const Json* value = field(record, shape, i);
        const char kind = shape.kinds[i];
        // Only a missing field is skipped; an explicit null is present and then fails any 's', 'a'
        // or 'b' kind.
        if (value == nullptr) {
            if (kind >= 'A' && kind <= 'Z')
                return false;
            continue;
        }
        // Setting bit 0x20 lowers an ASCII capital, so 'S' and 's' share a case; '*' already has
        // that bit and falls to default.
        switch (kind | 0x20) {
        case 's':
            if (!text(*value))
                return false;
            break;
        case 'a':
            if (!value->is_array())
                return false;
            break;
        case 'b':
            if (!value->is_boolean())
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

// A missing key or a non-array fails; an empty array passes.
bool list_of(const Json* value, const Shape& shape) {
    if (value == nullptr || !value->is_array())
        return false;
    for (const auto& record : *value)
        if (!fits(record, shape))
            return false;
    return true;
}

// Turns a missing or null value into an empty optional and copies anything else, matching how the
// reader reports optional values.
std::optional<Json> optional_of(const Json* value) {
    if (absent(value))
        return std::nullopt;
    return *value;
}

template <class T>
void check_refusal(const std::expected<T, std::string>& read, std::string_view key) {
    FUZZ_CHECK(!read.has_value());
    const std::string prefix =
        "invalid args `" + std::string(key) + "` for command `" + std::string(COMMAND) + "`: ";
    // The message must also carry a non-empty reason after the prefix.
    FUZZ_CHECK(read.error().starts_with(prefix) && read.error().size() > prefix.size());
}

void check_simple_reads(const Json& args) {
    // The reader works on a copy, so every expected value below comes from the arguments as sent.
    Json copy = args;
    Reader reader(COMMAND, copy);

    const Json* a = member(args, "a");
    if (auto read = reader.text("a"); a && text(*a))
        FUZZ_CHECK(read && *read == a->get<std::string>());
    else
        check_refusal(read, "a");

    const Json* b = member(args, "b");
    // {"b":null} must read as success holding no text, not as a refusal.
    if (auto read = reader.optional_text("b"); absent(b))
        FUZZ_CHECK(read && !*read);
    else if (text(*b))
        FUZZ_CHECK(read && *read && **read == b->get<std::string>());
    else
        check_refusal(read, "b");

    const Json* n = member(args, "n");
    // Only unsigned JSON integers are counted: 3 reads as 3, while -1 is refused.
    if (auto read = reader.optional_count("n"); absent(n))
        FUZZ_CHECK(read && !*read);
    else if (n->is_number_unsigned())
        FUZZ_CHECK(read && *read && **read == n->get<std::uint64_t>());
    else
        check_refusal(read, "n");

    const Json* list = member(args, "list");
    if (auto read = reader.texts("list"); list && texts(*list)) {
        FUZZ_CHECK(read && read->size() == list->size());
        for (std::size_t i = 0; i < read->size(); ++i)
            FUZZ_CHECK((*read)[i] == (*list)[i].get<std::string>());
    } else {
        check_refusal(read, "list");
    }

    const Json* maybe = member(args, "maybe");
    // Only the element count is compared for the optional list.
    if (auto read = reader.optional_texts("maybe"); absent(maybe))
        FUZZ_CHECK(read && !*read);
    else if (texts(*maybe))
        FUZZ_CHECK(read && *read && (*read)->size() == maybe->size());
    else
        check_refusal(read, "maybe");

    // This read never refuses: it gives the member, or nothing when the member is missing or null.
    auto any = reader.optional_any("any");
    FUZZ_CHECK(any.has_value() && *any == optional_of(member(args, "any")));
}

void check_records(const Json& args) {
    {
        // Each record read gets its own copy and Reader, so one read's refusal cannot affect the
        // next.
        Json copy = args;
        Reader reader(COMMAND, copy);
        const Json* entries = member(args, "entries");
        auto read = reader.put_entries("entries");
        if (list_of(entries, PUT_ENTRY)) {
            FUZZ_CHECK(read && read->size() == entries->size());
            for (std::size_t i = 0; i < read->size(); ++i) {
                const Json& record = (*entries)[i];
                // Required fields were checked by `list_of`, so they are present and of the right
                // type here.
                FUZZ_CHECK((*read)[i].kind == field(record, PUT_ENTRY, 0)->get<std::string>());
                FUZZ_CHECK((*read)[i].key == field(record, PUT_ENTRY, 1)->get<std::string>());
                FUZZ_CHECK((*read)[i].value == optional_of(field(record, PUT_ENTRY, 2)));
            }
        } else {
            check_refusal(read, "entries");
        }
    }
    {
        Json copy = args;
        Reader reader(COMMAND, copy);
        const Json* timelines = member(args, "timelines");
        auto read = reader.timelines("timelines");
        if (list_of(timelines, TIMELINE)) {
            FUZZ_CHECK(read && read->size() == timelines->size());
            for (std::size_t i = 0; i < read->size(); ++i) {
                const Json& record = (*timelines)[i];
                FUZZ_CHECK((*read)[i].conv == field(record, TIMELINE, 0)->get<std::string>());
                FUZZ_CHECK((*read)[i].messages == *field(record, TIMELINE, 1));
                FUZZ_CHECK((*read)[i].has_more == field(record, TIMELINE, 2)->get<bool>());
                FUZZ_CHECK((*read)[i].extra == optional_of(field(record, TIMELINE, 3)));
            }
        } else {
            check_refusal(read, "timelines");
        }
    }
    {
        Json copy = args;
        Reader reader(COMMAND, copy);
        const Json* page = member(args, "page");
        auto read = reader.page("page");
        // A page is one record, not a list, so `fits` is applied to it directly.
        if (page && fits(*page, PAGE)) {
            FUZZ_CHECK(read.has_value());
            FUZZ_CHECK(read->conv == field(*page, PAGE, 0)->get<std::string>());
            FUZZ_CHECK(read->messages == *field(*page, PAGE, 1));
            FUZZ_CHECK(read->has_more == field(*page, PAGE, 2)->get<bool>());
            const Json* newest = field(*page, PAGE, 3);
            // A missing `newest` must read as false.
            FUZZ_CHECK(read->newest == (newest != nullptr && newest->get<bool>()));
        } else {
            check_refusal(read, "page");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Repeated members are accepted and nesting is bounded at 16 levels.
    auto args = fw::json::parse(fuzz::text_of(data, size),
                                {.reject_repeated_members = false, .max_depth = 16});
    // Every read looks members up by key, so only an object is worth reading.
    if (!args || !args->is_object())
        return 0;
    check_simple_reads(*args);
    check_records(*args);
    return 0;
}
