// Web bundles: which copy of the web client the main window serves, the signed zip bundles
// stored in the "web" folder, and the background task that stages newer ones.
#pragma once

#include <framework/base/bytes.hpp>
#include <framework/base/locked.hpp>
#include <framework/core/app.hpp>
#include <framework/core/assets.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane_shell::bundle {

// The version staged when the next launch should serve the built-in web client again.
inline constexpr std::string_view BUILTIN_MARKER = "built-in";
// The event that tells the page a web client is ready for the next launch.
inline constexpr std::string_view READY_EVENT = "orvane://bundle-ready";

// The web-client state of one run. Thread: any. `embedded` and `active` never change after
// creation; `staged` is reached only through its lock.
struct Bundles {
    std::string embedded; // version of the built-in web client ("0" when unknown)
    std::string active;   // version served in this run
    fw::Locked<std::optional<std::string>> staged; // staged for the next launch, or "built-in"
};

// The answer of the command `bundle_info`.
struct BundleInfo {
    std::string embedded;
    std::string active;
    std::optional<std::string> staged;
    // {"embedded","active","staged"} in this order, compact.
    std::string to_json() const;
};

// Reports the state for the page; a broken lock reads as nothing staged.
BundleInfo bundle_info(Bundles& bundles);

// The answer of the command `update_state`: {"web": staged or null, "app": app or null}.
// `app_ready_json` is the installed application update as compact JSON, when there is one.
std::string update_state(Bundles& bundles, std::optional<std::string> app_ready_json);

// A web bundle opened in memory: the entry names index and one locked reader over the bytes.
// Thread: any; reads run one at a time under the reader's lock.
class ZipBundle {
  public:
    // Refuses bytes whose central directory cannot be read, and archives that another zip tool
    // could read differently: a repeated name, overlapping entries, a local header that
    // disagrees with the central directory, more than one end record.
    static std::optional<ZipBundle> open(fw::Bytes bytes);
    // The whole entry (stored or deflate, CRC checked, at most its declared size), or nullopt
    // when absent, unreadable, encrypted, compressed otherwise or larger than the entry cap.
    std::optional<fw::Bytes> read(std::string_view name) const;
    // Every entry name of the archive, in archive order.
    std::vector<std::string> names() const;

    ZipBundle(ZipBundle&&) noexcept;
    ZipBundle& operator=(ZipBundle&&) noexcept;
    ~ZipBundle();

    // Entries declared larger than this are refused (guards against decompression bombs).
    static constexpr std::uint64_t MAX_ENTRY_BYTES = 256ull * 1024 * 1024;

  private:
    struct Impl;
    explicit ZipBundle(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The web-asset provider of the application's own content: the built-in provider, or the
// stored bundle chosen at start. Thread: any.
class WebAssets final : public fw::AssetProvider {
  public:
    WebAssets(std::unique_ptr<fw::AssetProvider> builtin, std::optional<ZipBundle> stored);
    std::optional<fw::Bytes> get(std::string_view key) const override;
    void iter(const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>&
                  visit) const override;
    std::vector<std::string> csp_hashes(std::string_view key) const override;

  private:
    std::unique_ptr<fw::AssetProvider> builtin_;
    std::optional<ZipBundle> stored_;
};

struct Trust;

// The start-up choice: the provider to install and the shared state.
struct Selection {
    std::unique_ptr<fw::AssetProvider> assets;
    std::shared_ptr<Bundles> bundles;
};

// Chooses the served web client once at start (main thread). Never fails.
Selection assets(std::unique_ptr<fw::AssetProvider> builtin);
Selection assets(std::unique_ptr<fw::AssetProvider> builtin, const Trust& trust);

// The "version" of a "desktop-bundle.json" document (object or one-element array form).
std::expected<std::string, std::string> parse_version_file(std::string_view text);

// "current.json": the bundle to serve from the next launch on.
struct Current {
    std::string version;
    std::string sha256;
    std::string signature;
    std::string file;
    std::string to_json() const; // compact, members in field order
    static std::expected<Current, std::string> parse(std::string_view text);
};

// The verification key and label that bundles are checked against.
struct Trust {
    std::string key;           // base64 of the 32-byte Ed25519 public key
    std::string label;         // the signature label with "{slug}" standing for the product
    static Trust of_release(); // the registered release's key and label
};

// The stored bundle named by "current.json" in `web_dir` when it qualifies against the
// built-in version: its version and the opened zip.
std::optional<std::pair<std::string, ZipBundle>> load_disk(std::string_view builtin_version);
std::optional<std::pair<std::string, ZipBundle>> load_disk(const std::filesystem::path& web_dir,
                                                           std::string_view builtin_version,
                                                           const Trust& trust);

// The web folder: the per-application directory followed by "web".
std::filesystem::path dir();

// Writes `bytes` to "." + name + ".part" in `folder` (created when missing), then renames it
// onto `name`. Answers the first failure's message.
std::expected<void, std::string> write_atomic(const std::filesystem::path& folder,
                                              std::string_view name, std::string_view bytes);

// Returns to the built-in client for the next launch when a downloaded bundle is served:
// deletes "current.json", stages "built-in" and answers it; otherwise changes nothing.
std::optional<std::string> back_to_builtin(Bundles& bundles);
std::optional<std::string> back_to_builtin(Bundles& bundles, const std::filesystem::path& web_dir);

// Whether version a is newer than b: the text up to the second "-" compared byte by byte.
bool newer(std::string_view a, std::string_view b);

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// Whether `key` (base64 text, trimmed of white space) can be trusted to sign bundles: strict
// base64 of 32 bytes that are not a small-order point (for such a key a forged signature
// verifies). The error says why not.
std::expected<void, std::string> usable_key(std::string_view key);

// Whether `signature` is a valid Ed25519 signature by `key` over the label (formed with
// `product`), the version and the digest text, each on its own line; false for a key that
// `usable_key` refuses. Uses the release's label.
bool verify(std::string_view key, std::string_view product, std::string_view version,
            std::string_view sha256, std::string_view signature);
bool verify(std::string_view key, std::string_view label, std::string_view product,
            std::string_view version, std::string_view sha256, std::string_view signature);

// Whether `signature` (base64, 64 bytes) is a plain RFC 8032 Ed25519 signature of `message` by
// `key` (base64, 32 bytes, canonical encoding). Texts are trimmed of white space first.
bool verify_message(std::string_view key, std::string_view message, std::string_view signature);

// The message a bundle signature covers.
std::string signed_message(std::string_view label, std::string_view product,
                           std::string_view version, std::string_view sha256);

// The stored file name of a version: "/", "\" and "." become "_", then ".zip".
std::string file_name(std::string_view version);

// What one check ends with.
struct Outcome {
    enum class Kind { Nothing, Ready, Failed };
    Kind kind = Kind::Nothing;
    std::string text; // the version (Ready) or the message (Failed)
    static Outcome nothing() { return {}; }
    static Outcome ready(std::string version) { return {Kind::Ready, std::move(version)}; }
    static Outcome failed(std::string message) { return {Kind::Failed, std::move(message)}; }
};

// The knobs of one check; production uses the defaults.
struct CheckOptions {
    Trust trust = Trust::of_release();
    std::filesystem::path web_dir;                    // empty: dir()
    std::chrono::milliseconds REQUEST_LIMIT{120'000}; // per request, to the end of its body
    std::uint64_t max_bundle_bytes = 209'715'200;     // 200 MiB
    std::uint64_t MAX_ANSWER_BYTES = 1'048'576;       // the check's own answer: 1 MiB
};

// Runs one check of the update server (a runtime task; only the task calls it). It suspends,
// never holds a thread, while its requests wait; `bundles` outlives it. (No default argument:
// GCC 12 frees a coroutine's defaulted class argument wrongly.)
asio::awaitable<Outcome> check(Bundles& bundles, CheckOptions options);
// The check with the production options.
asio::awaitable<Outcome> check(Bundles& bundles);

// Writes the outcome's standard-error line, emits the event and enables Restart to Update.
void report(const fw::AppHandle& app, const Outcome& outcome);

// Starts the web-bundle task (at once, then 4 hours after each report) unless
// ORVANE_NO_WEB_UPDATE is present. Returns at once.
void start_checks(fw::AppHandle app, std::shared_ptr<Bundles> bundles);

} // namespace orvane_shell::bundle
