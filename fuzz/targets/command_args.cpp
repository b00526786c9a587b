// Fuzz target: the framework's argument readers behind a command table. Input: a command's
// arguments as JSON. Each command of the table runs exactly when every argument it reads has
// the declared type, answers exactly once, and a refusal names the first key that failed.
#include <framework/base/json.hpp>
#include <framework/core/args.hpp>
#include <framework/core/command.hpp>

#include <fuzz_check.hpp>

#include <climits>
#include <stdexcept>

namespace {

using namespace fw;

// What each reader takes, said without the framework's code.
enum class Kind { Text, OptionalText, Boolean, Integer, Unsigned, Value, OptionalValue };

// Restates, without the framework's code, which values each reader accepts; a string must also be
// valid UTF-8.
bool takes(Kind kind, const Json* value) {
    const bool present = value != nullptr;
    const bool text =
        present && value->is_string() && json::is_utf8(value->get_ref<const std::string&>());
    switch (kind) {
    case Kind::Text:
        return text;
    case Kind::OptionalText:
        return !present || value->is_null() || text;
    case Kind::Boolean:
        return present && value->is_boolean();
    case Kind::Integer:
        // A signed integer, or an unsigned one no larger than LLONG_MAX: 9223372036854775807 is
        // taken, 9223372036854775808 is refused.
        return present && ((value->is_number_integer() && !value->is_number_unsigned()) ||
                           (value->is_number_unsigned() &&
                            value->get<std::uint64_t>() <= static_cast<std::uint64_t>(LLONG_MAX)));
    case Kind::Unsigned:
        // Negative numbers are refused even though they are integers.
        return present && value->is_number_unsigned();
    case Kind::Value:
        return present;
    case Kind::OptionalValue:
        // Takes anything, including a missing key.
        return true;
    }
    // Reached only for a value outside the enum.
    return false;
}

struct Expectation {
    std::string_view name;
    // Listed in the same order as the command's arguments, because the first key that fails in
    // this order is the one the refusal must name.
    std::vector<std::pair<std::string_view, Kind>> reads;
    bool throws = false;
};

// Must match table() name for name and read for read, or the expectations drift from what runs.
const Expectation EXPECTATIONS[] = {
    {"texts", {{"a", Kind::Text}, {"b", Kind::OptionalText}}},
    {"numbers", {{"i", Kind::Integer}, {"u", Kind::Unsigned}}},
    {"values", {{"f", Kind::Boolean}, {"v", Kind::Value}, {"o", Kind::OptionalValue}}},
    {"raw", {{"v", Kind::Value}}},
    {"throws", {{"a", Kind::Text}}, true},
};

const CommandTable& table() {
    static const CommandTable commands{
        command("texts", arg::text("a"), arg::optional_text("b"),
                [](std::string a, std::optional<std::string> b) -> Reply {
                    // A missing or null `b` is answered as null.
                    return Json{{"a", a}, {"b", b ? Json(*b) : Json(nullptr)}};
                }),
        command("numbers", arg::integer("i"), arg::unsigned_integer("u"),
                [](std::int64_t i, std::uint64_t u) -> Reply {
                    return Json{{"i", i}, {"u", u}};
                }),
        command("values", arg::boolean("f"), arg::value("v"), arg::optional_value("o"),
                [](bool f, const Json& v, const Json* o) -> Reply {
                    return Json{{"f", f}, {"v", v}, {"o", o ? *o : Json(nullptr)}};
                }),
        command("raw", arg::value("v"),
                [](const Json& v) -> Reply { return RawJson{json::dump(v)}; }),
        command("throws", arg::text("a"),
                [](std::string a) -> Reply {
                    // Throws only after `a` was read as valid text.
                    throw std::runtime_error("refused " + std::to_string(a.size()));
                }),
    };
    return commands;
}

const Json* member(const Json& args, std::string_view key) {
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

// The value a command that runs answers with.
Json expected_value(std::string_view name, const Json& args) {
    // A missing key becomes null, which is how the handlers answer a missing optional argument.
    auto at = [&](std::string_view key) {
        const Json* found = member(args, key);
        return found ? *found : Json(nullptr);
    };
    if (name == "texts")
        return Json{{"a", at("a")}, {"b", at("b")}};
    if (name == "numbers")
        return Json{{"i", at("i")}, {"u", at("u")}};
    if (name == "values")
        return Json{{"f", at("f")}, {"v", at("v")}, {"o", at("o")}};
    // The "raw" command answers with `v` alone.
    return at("v");
}

void check_command(const Expectation& expectation, const Json& args) {
    std::vector<Answer> answers;
    {
        // The block ends the Invoke and its Responder before answers are counted, so an answer
        // sent during teardown is counted too, and a double answer shows as size 2.
        Invoke invoke{std::string(expectation.name),
                      args,
                      "main",
                      "main",
                      Responder([&](Answer answer) { answers.push_back(std::move(answer)); },
                                std::string(expectation.name)),
                      AppHandle()};
        // The table reports that it handled the name even when the command then fails.
        FUZZ_CHECK(table()(invoke));
    }
    FUZZ_CHECK(answers.size() == 1);
    const Answer& answer = answers.front();

    // Example for "numbers": {"i":1} passes `i` and fails on the missing `u`, so the refusal must
    // name `u`.
    for (const auto& [key, kind] : expectation.reads) {
        if (takes(kind, member(args, key)))
            continue;
        const std::string prefix = "invalid args `" + std::string(key) + "` for command `" +
                                   std::string(expectation.name) + "`: ";
        FUZZ_CHECK(!answer.ok);
        FUZZ_CHECK(answer.text.starts_with(prefix));
        FUZZ_CHECK(answer.text.size() > prefix.size());
        return;
    }
    // Reached only when every read succeeded, so the failure must come from the thrown exception.
    if (expectation.throws) {
        FUZZ_CHECK(!answer.ok);
        FUZZ_CHECK(answer.text.starts_with("command throws failed: refused "));
        return;
    }
    FUZZ_CHECK(answer.ok);
    // The answer puts each argument one level under its own key, so it may nest one level deeper
    // than the arguments.
    auto answered = json::parse(
        answer.text, {.reject_repeated_members = false, .max_depth = json::MAX_DEPTH + 2});
    FUZZ_CHECK(answered.has_value());
    FUZZ_CHECK(*answered == expected_value(expectation.name, args));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The limit is one level over json::MAX_DEPTH because the arguments object wraps its members.
    auto args = json::parse(fuzz::text_of(data, size),
                            {.reject_repeated_members = false, .max_depth = json::MAX_DEPTH + 1});
    if (!args || !args->is_object())
        return 0;
    for (const auto& expectation : EXPECTATIONS)
        check_command(expectation, *args);

    // A name the table does not hold is left to the next handler.
    Invoke stranger{"unknown", *args, "main", "main", Responder(), AppHandle()};
    // A name the table lacks returns false, and no answer is expected from it.
    FUZZ_CHECK(!table()(stranger));
    return 0;
}
