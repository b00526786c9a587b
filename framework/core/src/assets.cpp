// Resolution of own-content requests against an asset provider, and media types by file kind.
#include <framework/base/ascii.hpp>
#include <framework/base/url.hpp>
#include <framework/core/assets.hpp>

#include <array>
#include <utility>

namespace fw {
namespace {

// Gives a key exactly one leading slash when it had none: "app.js" becomes "/app.js", and
// "/app.js" is unchanged.
std::string as_key(std::string_view candidate) {
    if (candidate.starts_with('/'))
        return std::string(candidate);
    return "/" + std::string(candidate);
}

bool ends_with_html(std::string_view key) {
    return key.ends_with(".html");
}

// Pages pass through a UTF-8 conversion that replaces invalid sequences.
void normalize_page(Bytes& bytes) {
    // A view over the raw bytes, so an unchanged page is never copied back.
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string clean = utf8_lossy(text);
    // Equal lengths do not mean nothing was replaced: a cut four-byte sequence of three bytes
    // becomes one three-byte replacement character.
    if (clean == text)
        return;
    // Rewrites the bytes only when the conversion changed something.
    bytes.assign(clean.begin(), clean.end());
}

} // namespace

// Picks the type from the last dot of the final path segment, ignoring case. "/a/Index.HTML" gives
// text/html, and "/a/x.tar.gz" gives application/octet-stream because ".gz" is not listed. A name
// without a dot also falls back to application/octet-stream.
std::string_view mime_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> types{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".txt", "text/plain"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
        {".map", "application/json"},
        {".xml", "application/xml"},
        {".pdf", "application/pdf"},
        {".mp3", "audio/mpeg"},
    }};
    // Only the final segment is searched, so a dot in a directory name such as "/v1.2/readme" is
    // not taken as an extension.
    auto slash = key.rfind('/');
    auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    auto extension = name.substr(dot);
    for (const auto& [suffix, type] : types) {
        if (ascii::iequals(extension, suffix))
            return type;
    }
    return "application/octet-stream";
}

// Drops one trailing slash, percent-decodes and forces UTF-8, then tries the candidates in order.
// For example, "/docs/" tries "/docs", "/docs.html", "/docs/index.html" and then "/index.html".
// Because of that last candidate, an unknown path answers with the root index page whenever it
// exists. The error quotes the decoded path only when all four are missing.
std::expected<ResolvedAsset, std::string> resolve_asset(const AssetProvider& provider,
                                                        std::string_view url_path) {
    std::string_view trimmed = url_path;
    if (trimmed.ends_with('/'))
        trimmed.remove_suffix(1);
    std::string path = utf8_lossy(percent_decode(trimmed));
    if (path.empty())
        path = "index.html";
    else if (path.starts_with('/'))
        path.erase(0, 1);

    const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html",
                                                "index.html"};
    for (const auto& candidate : candidates) {
        std::string key = as_key(candidate);
        auto bytes = provider.get(key);
        if (!bytes)
            continue;
        // Only keys ending in ".html" go through the UTF-8 repair, so a ".htm" page is served
        // exactly as stored.
        if (ends_with_html(key))
            normalize_page(*bytes);
        std::string type(mime_type_for(key));
        return ResolvedAsset{std::move(key), std::move(*bytes), std::move(type)};
    }
    return std::unexpected("asset not found: " + path);
}

} // namespace fw
