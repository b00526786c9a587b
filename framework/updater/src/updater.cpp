// Setting up an updater and checking the release manifest.
#include "target.hpp"

#include <framework/base/ascii.hpp>

#include <algorithm>
#include <cctype>

namespace fw::updater {
namespace {

// Largest manifest accepted; a release manifest is a few hundred bytes.
constexpr std::uint64_t MAX_MANIFEST_BYTES = 1024 * 1024;

} // namespace

UpdaterBuilder::UpdaterBuilder(Settings settings) : settings_(std::move(settings)) {}

// These URLs replace the configured endpoint strings entirely, even when the vector is empty, in
// which case build fails.
UpdaterBuilder& UpdaterBuilder::endpoints(std::vector<Url> urls) {
    endpoints_ = std::move(urls);
    return *this;
}

// Headers accumulate in call order and duplicates are kept. A User-Agent header is pulled out in
// build.
UpdaterBuilder& UpdaterBuilder::header(std::string name, std::string value) {
    headers_.emplace_back(std::move(name), std::move(value));
    return *this;
}

UpdaterBuilder& UpdaterBuilder::timeout(std::chrono::milliseconds limit) {
    timeout_ = limit;
    return *this;
}

UpdaterBuilder& UpdaterBuilder::idle_limit(std::chrono::milliseconds limit) {
    idle_limit_ = limit;
    return *this;
}

UpdaterBuilder& UpdaterBuilder::version_comparator(VersionComparator compare) {
    compare_ = std::move(compare);
    return *this;
}

UpdaterBuilder& UpdaterBuilder::install_dir(std::filesystem::path directory) {
    install_dir_ = std::move(directory);
    return *this;
}

// build is const and copies the builder's fields, so it can be called again.
std::expected<Updater, std::string> UpdaterBuilder::build() const {
    std::vector<Url> urls;
    if (endpoints_) {
        urls = *endpoints_;
    } else {
        for (const auto& text : settings_.endpoints) {
            auto url = Url::parse(text);
            if (!url)
                return std::unexpected("the configured updater endpoint " + text +
                                       " is not a valid URL: " + url.error());
            urls.push_back(std::move(*url));
        }
    }
    // This is reached both when endpoints() was given an empty vector and when the settings list
    // none.
    if (urls.empty())
        return std::unexpected("Updater does not have any endpoints set.");
    // Every endpoint must be https, whichever source it came from.
    for (const auto& url : urls)
        if (url.scheme() != "https")
            return std::unexpected(std::string(INSECURE_ENDPOINT_MESSAGE));

    auto key = minisign::PublicKey::parse_encoded_file(settings_.pubkey);
    if (!key)
        return std::unexpected("the updater's public key is not usable: " + key.error());

    // The caller's User-Agent header replaces the client's own.
    http::ClientOptions options;
    options.trust = http::Trust::System;
    options.user_agent = "fw-updater";
    if (idle_limit_)
        options.idle_limit = *idle_limit_;
    http::Headers headers;
    // When several User-Agent headers are given, the last one wins, since each overwrites the
    // option.
    for (const auto& [name, value] : headers_) {
        if (ascii::iequals(name, "User-Agent"))
            options.user_agent = value;
        else
            headers.emplace_back(name, value);
    }
    auto client = http::Client::create(std::move(options));
    if (!client)
        return std::unexpected(client.error().message);

    // The Target is shared: the Updater and each Update returned by check hold the same pointer.
    auto target = std::make_shared<Target>(
        Target{*key, settings_.current_version, std::move(urls), std::move(headers), timeout_,
               compare_ ? compare_ : VersionComparator(detail::newer), install_dir_,
               settings_.identifier, settings_.max_installed_bytes, std::move(*client)});
    return Updater(std::move(target));
}

asio::awaitable<std::expected<std::optional<Update>, std::string>> Updater::check() const {
    // The frame keeps the settings for as long as the requests run.
    std::shared_ptr<const Target> target = target_;
    std::string last_error;
    // Endpoints are tried in order, and any failure moves on to the next one. Only the last
    // failure is reported when all of them fail.
    for (const auto& endpoint : target->endpoints) {
        auto request = http::Request::get(detail::fill_endpoint(endpoint, target->current));
        request.headers = target->headers;
        request.header("Accept", "application/json");
        request.timeout = target->timeout;
        request.max_body_bytes = MAX_MANIFEST_BYTES;

        auto response = co_await target->client.send(std::move(request));
        if (!response) {
            last_error = response.error().message;
            continue;
        }
        // A 204 reply means no update, and it ends the search without trying the remaining
        // endpoints.
        if (response->status == 204)
            co_return std::nullopt;
        if (!response->success()) {
            last_error = std::string(BAD_STATUS_MESSAGE);
            continue;
        }
        auto manifest = json::parse(response->body);
        if (!manifest) {
            last_error = "the release manifest is not valid JSON: " + manifest.error();
            continue;
        }
        auto release = detail::read_release(*manifest);
        if (!release) {
            last_error = release.error();
            continue;
        }
        // A release the comparator does not rank above the current version also ends the search;
        // later endpoints are not asked.
        if (!target->compare(target->current, release->version))
            co_return std::nullopt;

        Update update;
        update.version_ = release->version.text();
        update.raw_json_ = std::move(*manifest);
        update.url_ = std::move(release->url);
        update.signature_ = std::move(release->signature);
        update.target_ = target;
        co_return update;
    }
    // This is reached only after every endpoint failed. build refuses an empty endpoint list, so
    // last_error is always set here.
    co_return std::unexpected(last_error);
}

} // namespace fw::updater
