// Fuzz target: what the update server and the web folder tell the bundle check: the check's
// answer, "current.json" and "desktop-bundle.json". Each is read only from valid JSON, and a
// record that is read writes back as text that reads as the same record.
#include <orvane_shell/bundle.hpp>
#include <orvane_shell/detail/bundle_answer.hpp>

#include <framework/base/json.hpp>

#include <fuzz_check.hpp>

namespace {

namespace bundle = orvane_shell::bundle;

void check_answer(std::string_view text) {
    auto answer = bundle::detail::parse_answer(text);
    if (!answer) {
        FUZZ_CHECK(!answer.error().empty());
        return;
    }
    FUZZ_CHECK(fw::json::is_valid(text));
    auto document = *fw::json::parse(text);
    if (const auto* builtin = std::get_if<bundle::detail::Builtin>(&*answer)) {
        FUZZ_CHECK(document.is_object() && document["builtin"] == builtin->builtin);
        return;
    }
    const auto& manifest = std::get<bundle::detail::Manifest>(*answer);
    // The object form or the array form of the same record.
    const auto field = [&](std::size_t index, const char* name) -> const fw::Json& {
        return document.is_array() ? document.at(index) : document.at(name);
    };
    FUZZ_CHECK(field(0, "version") == manifest.version);
    FUZZ_CHECK(field(1, "sha256") == manifest.sha256);
    FUZZ_CHECK(field(2, "url") == manifest.url);
    FUZZ_CHECK(field(3, "signature") == manifest.signature);
}

void check_current(std::string_view text) {
    auto current = bundle::Current::parse(text);
    if (!current)
        return;
    FUZZ_CHECK(fw::json::is_valid(text));
    const std::string written = current->to_json();
    auto again = bundle::Current::parse(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->version == current->version && again->sha256 == current->sha256 &&
               again->signature == current->signature && again->file == current->file);
    FUZZ_CHECK(again->to_json() == written);
}

void check_version_file(std::string_view text) {
    auto version = bundle::parse_version_file(text);
    if (!version)
        return;
    FUZZ_CHECK(fw::json::is_valid(text));
    // The stored file name of a version stays in its folder.
    const std::string file = bundle::file_name(*version);
    FUZZ_CHECK(file.ends_with(".zip"));
    FUZZ_CHECK(file.find('/') == std::string::npos && file.find('\\') == std::string::npos);
    FUZZ_CHECK(file.find("..") == std::string::npos);
    // Versions order strictly.
    FUZZ_CHECK(!bundle::newer(*version, *version));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text_of(data, size);
    check_answer(text);
    check_current(text);
    check_version_file(text);
    return 0;
}
