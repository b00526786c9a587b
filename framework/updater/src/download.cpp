// Downloading an offered package, checking its signature and installing it.
#include "target.hpp"

namespace fw::updater {
namespace {

// Largest package accepted.
constexpr std::uint64_t max_package_bytes = 1024ull * 1024 * 1024;

} // namespace

std::expected<void, std::string> Update::download_and_install() const {
    auto package_url = Url::parse(url_);
    if (!package_url)
        return std::unexpected("the package URL " + url_ + " is not valid: " + package_url.error());
    if (package_url->scheme() != "https" && package_url->scheme() != "http")
        return std::unexpected("the package URL " + url_ + " is not an http or https URL");

    // The signature is read before the download so that a broken one costs no transfer.
    auto signature = minisign::Signature::parse_encoded(signature_);
    if (!signature)
        return std::unexpected(signature.error());

    auto request = http::Request::get(package_url->href());
    request.headers = target_->headers;
    request.header("Accept", "application/octet-stream");
    request.max_body_bytes = max_package_bytes;
    auto response = target_->client.send(request);
    if (!response)
        return std::unexpected(response.error().message);
    if (!response->success())
        return std::unexpected(
            "`Download request failed with status: " + detail::status_text(response->status) + "`");

    std::span<const std::uint8_t> package(
        reinterpret_cast<const std::uint8_t*>(response->body.data()), response->body.size());
    if (auto verified = minisign::verify(target_->key, *signature, package); !verified)
        return std::unexpected(verified.error());

    auto directory = target_->install_dir
                         ? std::expected<std::filesystem::path, std::string>(*target_->install_dir)
                         : installation_dir();
    if (!directory)
        return std::unexpected(directory.error());
    return install_package(package, *directory);
}

} // namespace fw::updater
