// The application updater: checks a release manifest, downloads the package it names, verifies
// its minisign signature and installs it over the installed application directory in one rename.
#pragma once

#include <framework/base/json.hpp>
#include <framework/base/url.hpp>
#include <framework/core/context.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {
class AppHandle;
}

namespace fw::updater {

// The platform words filled into endpoints and looked up in release manifests.
inline constexpr std::string_view TARGET_NAME = "linux";
inline constexpr std::string_view ARCH_NAME = "x86_64";

inline constexpr std::string_view INSECURE_ENDPOINT_MESSAGE =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view BAD_STATUS_MESSAGE =
    "Could not fetch a valid release JSON from the remote";

// The most one package may write when it is installed, unless the settings say otherwise.
inline constexpr std::uint64_t DEFAULT_MAX_INSTALLED_BYTES = 1024ull * 1024 * 1024;

// The updater's settings: the minisign public key (base64 of the key file), the configured
// endpoints, the running application's version, its identifier (which the installation
// marker must name) and the most one package may write when installed.
struct Settings {
    std::string pubkey;
    std::vector<std::string> endpoints;
    SemVer current_version;
    std::string identifier;
    std::uint64_t max_installed_bytes = DEFAULT_MAX_INSTALLED_BYTES;
};

// Reads the settings from the configuration's "updater" entry ("pubkey", "endpoints" and the
// optional "maxInstalledBytes") and the package version.
std::expected<Settings, std::string> settings_from(const AppConfig& config,
                                                   const AppPackage& package);

// Answers true when `release` is offered to an installation running `current`.
using VersionComparator = std::function<bool(const SemVer& current, const SemVer& release)>;

// The steps of an installation, reported to InstallOptions::on_step as each one completes.
enum class InstallStep { Cleaned, Extracted, Swapped, Removed };

struct InstallOptions {
    // Test seam: called after each step.
    std::function<void(InstallStep)> on_step;
    // The most the package may write, counted as its files are written.
    std::uint64_t max_installed_bytes = DEFAULT_MAX_INSTALLED_BYTES;
};

// The installation marker: a small file that the install step writes into the installed tree
// ("identifier=ID" and "version=VERSION" lines, "#" comments), at marker_path(ID) inside it.
// Self-update replaces only a folder that carries the marker of the running program, and only
// with a package that carries it too.
inline constexpr std::string_view MARKER_NAME = "installation";

struct InstallationMarker {
    std::string identifier;
    SemVer version;
};

// Whether `identifier` can name a marker's folder: not empty, no "/", not "." or "..".
bool usable_identifier(std::string_view identifier);
// The marker's place inside an installation folder: "share/IDENTIFIER/installation".
std::filesystem::path marker_path(std::string_view identifier);
// Reads a marker's text; the error says what is wrong with it.
std::expected<InstallationMarker, std::string> parse_marker(std::string_view text);
// The marker of `identifier` inside `tree`; an error ("it has no installation marker for ...",
// "it is an installation of OTHER, not of ...") when the tree does not carry it.
std::expected<InstallationMarker, std::string> read_marker(const std::filesystem::path& tree,
                                                           std::string_view identifier);

// Whether self-update may exchange `directory` for a new installation of `identifier`: a real
// folder, not a shared one (the system's prefixes, the home folder, ~/.local), that carries the
// installation marker of `identifier`, in a folder where this user can write (the exchange
// and the new tree's staging happen there). Answers the real folder, or why it is refused.
// Nothing on disk changes.
std::expected<std::filesystem::path, std::string>
replaceable_installation(const std::filesystem::path& directory, std::string_view identifier);

// Installs a package (a zip of the install tree) over `directory`, an installation of
// `identifier` that replaceable_installation accepts: extracts it into a sibling folder, checks
// that it carries the marker of `identifier`, then exchanges the two folders in one rename and
// removes the old tree. A kill at any point leaves `directory` whole (old or new). Entries that
// would escape the tree (absolute names, "..", links pointing outside, devices, fifos) refuse
// the whole package. A refused folder or package changes nothing on disk.
std::expected<void, std::string> install_package(std::span<const std::uint8_t> package,
                                                 const std::filesystem::path& directory,
                                                 std::string_view identifier,
                                                 const InstallOptions& options = {});

// The installed application directory of the running program: the folder that holds its
// "bin" folder, or the program's own folder when it is not named "bin".
std::expected<std::filesystem::path, std::string> installation_dir();

struct Target;

// One offered release. Thread: any; download_and_install suspends its coroutine, never a
// thread, while the package downloads (the installation itself then runs on that thread).
class Update {
  public:
    // The release's version in its canonical text.
    const std::string& version() const { return version_; }
    // The release manifest exactly as the server sent it.
    const Json& raw_json() const { return raw_json_; }
    // Where the package comes from.
    const std::string& download_url() const { return url_; }

    // Fetches the package, verifies its signature with the configured key and installs it.
    asio::awaitable<std::expected<void, std::string>> download_and_install() const;

  private:
    friend class Updater;
    std::string version_;
    Json raw_json_;
    std::string url_;
    std::string signature_;
    std::shared_ptr<const Target> target_;
};

// A configured updater. Thread: any; check suspends its coroutine while it waits.
class Updater {
  public:
    // Asks the endpoints in order; the first that answers decides. No update: nullopt.
    asio::awaitable<std::expected<std::optional<Update>, std::string>> check() const;

  private:
    friend class UpdaterBuilder;
    explicit Updater(std::shared_ptr<const Target> target) : target_(std::move(target)) {}
    std::shared_ptr<const Target> target_;
};

// Sets up one updater. Thread: the caller's.
class UpdaterBuilder {
  public:
    explicit UpdaterBuilder(Settings settings);

    // Replaces the configured endpoints.
    UpdaterBuilder& endpoints(std::vector<Url> urls);
    // A request header sent with the manifest request and the package download.
    UpdaterBuilder& header(std::string name, std::string value);
    // Time limit of the manifest request (the download has none).
    UpdaterBuilder& timeout(std::chrono::milliseconds limit);
    // Silence after which a request counts as a dropped connection; 60 seconds by default.
    UpdaterBuilder& idle_limit(std::chrono::milliseconds limit);
    // Replaces the default rule (offer a higher version) with the caller's.
    UpdaterBuilder& version_comparator(VersionComparator compare);
    // Where packages are installed; the running program's installation by default.
    UpdaterBuilder& install_dir(std::filesystem::path directory);

    // Fails for an endpoint that is not https, an unusable public key or no endpoint at all.
    std::expected<Updater, std::string> build() const;

  private:
    Settings settings_;
    std::optional<std::vector<Url>> endpoints_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::optional<std::chrono::milliseconds> timeout_;
    std::optional<std::chrono::milliseconds> idle_limit_;
    VersionComparator compare_;
    std::optional<std::filesystem::path> install_dir_;
};

// The updater component that the application builder registers. Thread: set up on the main
// thread, then read from any thread.
class Component {
  public:
    // Reads the settings from the application's configuration.
    std::expected<void, std::string> setup(const AppHandle& app);
    // A builder with the component's settings; an error when the component was not set up.
    std::expected<UpdaterBuilder, std::string> builder() const;

  private:
    std::optional<Settings> settings_;
};

} // namespace fw::updater
