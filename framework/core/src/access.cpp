// The access table and the pure rules of the command gate.
#include <framework/base/url.hpp>
#include <framework/core/access.hpp>

namespace fw {

// Appends the grant to the list kept under `key`, creating the list on first use; grants are kept
// in the order added, and duplicates are not merged.
void CommandAccess::add(std::string key, CommandGrant grant) {
    table_[std::move(key)].push_back(std::move(grant));
}

// Returns copies of the key's grants whose origin kind equals `origin` and where at least one
// window pattern matches `window` or at least one webview pattern matches `webview`. A grant with
// no patterns never matches, and an unknown key gives an empty list.
std::vector<CommandGrant> CommandAccess::grants_for(std::string_view key, std::string_view window,
                                                    std::string_view webview,
                                                    OriginKind origin) const {
    std::vector<CommandGrant> found;
    auto entry = table_.find(key);
    if (entry == table_.end())
        return found;
    for (const auto& grant : entry->second) {
        if (grant.origin != origin)
            continue;
        bool matches = false;
        // Once one pattern has matched, `||` skips the remaining glob_match calls.
        for (const auto& pattern : grant.window_patterns)
            matches = matches || glob_match(pattern, window);
        for (const auto& pattern : grant.webview_patterns)
            matches = matches || glob_match(pattern, webview);
        if (matches)
            found.push_back(grant);
    }
    return found;
}

// '?' matches any one character and '*' any run, including an empty one; there is no escape. Trace
// of "a*c" against "abc": 'a' matches; '*' records star=1 and resume=1; 'b' fails against 'c', so
// we backtrack to p=2, t=2; 'c' matches, and the pattern is used up, so the result is true.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point for the last "*".
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "main*" matches "main". An empty pattern matches
    // only empty text.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// "plugin:NAME|CMD" gives plugin NAME and command CMD. "plugin:NAME" leaves the command unset.
// Text after a second '|' is dropped, so "plugin:a|b|c" gives a and b. A name without the prefix
// gives nullopt.
std::optional<PluginAddress> plugin_address(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    PluginAddress address;
    auto bar = name.find('|');
    if (bar == std::string_view::npos) {
        address.plugin = std::string(name);
        return address;
    }
    address.plugin = std::string(name.substr(0, bar));
    auto rest = name.substr(bar + 1);
    address.command = std::string(rest.substr(0, rest.find('|')));
    return address;
}

OriginKind classify_origin(std::string_view page_url) {
    // Own content is exactly the origin the framework serves it from: http and https on the
    // same host name are other servers (a developer's local one, say).
    auto url = Url::parse(page_url);
    // Any explicit port, including the default one, makes the origin Remote. A URL that does not
    // parse is also Remote.
    if (url && url->scheme() == OWN_SCHEME && url->host() == OWN_HOST && !url->port())
        return OriginKind::OwnContent;
    return OriginKind::Remote;
}

} // namespace fw
