// The check that an in-app path names no other place: read against each page of the program, as
// written and after every round of percent-decoding, it keeps that page's scheme, host and port.
#pragma once

#include <framework/base/url.hpp>

#include <fuzz_check.hpp>

#include <span>
#include <string>

namespace fuzz {

inline void check_stays_on_pages(const std::string& path, std::span<const fw::Url> pages) {
    std::string form = path;
    for (;;) {
        for (const fw::Url& page : pages) {
            auto resolved = fw::Url::parse(form, &page);
            if (!resolved)
                continue;
            FUZZ_CHECK(resolved->scheme() == page.scheme());
            FUZZ_CHECK(resolved->host() == page.host());
            FUZZ_CHECK(resolved->port() == page.port());
        }
        std::string decoded = fw::percent_decode(form);
        if (decoded == form)
            return;
        form = std::move(decoded);
    }
}

} // namespace fuzz
