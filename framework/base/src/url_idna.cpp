// Domain to ASCII for URL hosts: ICU's UTS #46 processing with the options browsers use.
#include "url_internal.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <memory>

namespace fw::url_internal {

namespace {

thread_local std::size_t idna_work_done = 0;

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 as the URL Standard asks for it: nontransitional, CheckBidi and CheckJoiners on;
// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off (the errors of the last three are
// ignored below, the STD3 rules are left to the host parser). ICU's UTS #46 object is immutable
// and may be used from many threads at once, so one serves the whole process.
const UIDNA* uts46() {
    static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, IdnaCloser> made(
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return idna.get();
}

// Errors that exist only for CheckHyphens and VerifyDnsLength, which the URL Standard turns off.
constexpr std::uint32_t IGNORED_ERRORS =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Whether a UTF-8 lead or ASCII byte starts one of the four full stops that separate labels
// before mapping (".", U+3002, U+FF0E, U+FF61).
std::size_t full_stop_length(std::string_view text, std::size_t i) {
    if (text[i] == '.') {
        return 1;
    }
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
        rest.starts_with("\xEF\xBD\xA1")) {
        return 3;
    }
    return 0;
}

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Counts code points per label and in all, and adds the square of each label's length to the
// work tally: the bound of what mapping and punycode cost. Refuses a name over the limits
// before any of that work is done.
bool within_idna_limits(std::string_view domain) {
    std::size_t name = 0;
    std::size_t label = 0;
    std::size_t work = 0;
    for (std::size_t i = 0; i < domain.size();) {
        if (const std::size_t stop = full_stop_length(domain, i); stop != 0) {
            work += label * label;
            label = 0;
            ++name;
            i += stop;
            continue;
        }
        ++label;
        ++name;
        if (label > IDNA_LABEL_LIMIT || name > IDNA_NAME_LIMIT) {
            return false;
        }
        ++i;
        while (i < domain.size() && is_continuation_byte(domain[i])) {
            ++i;
        }
    }
    idna_work_done += work + label * label;
    return true;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::size_t idna_work() {
    return idna_work_done;
}

std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
    // An ASCII name is only lower-cased, "xn--" labels included: browsers do not check them
    // either, and a host that is ASCII already reads the same to every resolver.
    if (is_ascii(domain)) {
        std::string out(domain);
        for (char& c : out) {
            c = ascii::lower(c);
        }
        return out;
    }
    const auto failure = std::unexpected(std::string(message::BAD_IDN));
    const UIDNA* idna = uts46();
    if (idna == nullptr || !within_idna_limits(domain)) {
        return failure;
    }
    // Mapping never makes a label more than a few times longer; ICU says when it needs more.
    std::string out(domain.size() * 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const std::int32_t length = uidna_nameToASCII_UTF8(
            idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
            static_cast<std::int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~IGNORED_ERRORS) != 0) {
            return failure;
        }
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return failure;
}

} // namespace fw::url_internal
