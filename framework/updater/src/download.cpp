// Downloading an offered package, checking its signature and installing it.
#include "target.hpp"

namespace fw::updater {
namespace {

// Largest package accepted.
constexpr std::uint64_t MAX_PACKAGE_BYTES = 1024ull * 1024 * 1024;

} // namespace

asio::awaitable<std::expected<void, std::string>> Update::download_and_install() const {
    // The frame keeps the settings for as long as the download runs.
    std::shared_ptr<const Target> target = target_;
    auto package_url = Url::parse(url_);
    if (!package_url)
        co_return std::unexpected("the package URL " + url_ +
                                  " is not valid: " + package_url.error());
    if (package_url->scheme() != "https" && package_url->scheme() != "http")
        co_return std::unexpected("the package URL " + url_ + " is not an http or https URL");

    // The folder to replace and the signature are checked before the download, so that neither
    // a folder that is not a recognised installation nor a broken signature costs a transfer.
    auto directory = target->install_dir
                         ? std::expected<std::filesystem::path, std::string>(*target->install_dir)
                         : installation_dir();
    if (!directory)
        co_return std::unexpected(directory.error());
    if (auto replaceable = replaceable_installation(*directory, target->identifier); !replaceable)
        co_return std::unexpected(replaceable.error());
    auto signature = minisign::Signature::parse_encoded(signature_);
    if (!signature)
        co_return std::unexpected(signature.error());

    auto request = http::Request::get(package_url->href());
    request.headers = target->headers;
    request.header("Accept", "application/octet-stream");
    request.max_body_bytes = MAX_PACKAGE_BYTES;
    auto response = co_await target->client.send(std::move(request));
    if (!response)
        co_return std::unexpected(response.error().message);
    if (!response->success())
        co_return std::unexpected(
            "`Download request failed with status: " + detail::status_text(response->status) + "`");

    std::span<const std::uint8_t> package(
        reinterpret_cast<const std::uint8_t*>(response->body.data()), response->body.size());
    if (auto verified = minisign::verify(target->key, *signature, package); !verified)
        co_return std::unexpected(verified.error());

    co_return install_package(package, *directory, target->identifier,
                              {.on_step = {}, .max_installed_bytes = target->max_installed_bytes});
}

} // namespace fw::updater
