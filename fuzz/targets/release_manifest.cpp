// Fuzz target: the updater's release manifest as the update server sends it. A manifest that is
// read has a semantic version that writes back as itself, a package address and a signature;
// semantic versions read from any text are stable.
#include <framework/base/json.hpp>
#include <framework/base/semver.hpp>
#include <framework/updater/detail/release.hpp>
#include <framework/updater/minisign.hpp>

#include <fuzz_check.hpp>

namespace {

void check_semver(std::string_view text) {
    auto version = fw::parse_semver(text);
    if (!version)
        return;
    const std::string written = version->text();
    auto again = fw::parse_semver(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->major == version->major && again->minor == version->minor &&
               again->patch == version->patch && again->pre == version->pre &&
               again->build == version->build);
    FUZZ_CHECK(again->text() == written);
    // Precedence is a strict order.
    FUZZ_CHECK(!fw::updater::detail::newer(*version, *version));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text_of(data, size);
    check_semver(text);
    auto manifest = fw::json::parse(text);
    if (!manifest)
        return 0;
    auto release = fw::updater::detail::read_release(*manifest);
    if (!release) {
        FUZZ_CHECK(!release.error().empty());
        return 0;
    }
    FUZZ_CHECK(!release->url.empty() && !release->signature.empty());
    const auto& version = (*manifest)["version"].get_ref<const std::string&>();
    check_semver(version);
    auto stated = fw::parse_semver(version);
    FUZZ_CHECK(stated.has_value() && stated->text() == release->version.text());
    // What the download step reads next.
    (void)fw::updater::minisign::Signature::parse_encoded(release->signature);
    (void)fw::Url::parse(release->url);
    return 0;
}
