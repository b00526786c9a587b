// The basic URL parser of the WHATWG URL Standard: a state machine over the input's bytes.
#include "url_internal.hpp"

#include <framework/base/url.hpp>

#include <algorithm>
#include <array>
#include <cstddef>

namespace fw {

using namespace url_internal;

namespace {

// The states that step() switches on. A step consumes its byte, consumes a whole run of bytes at
// once, or steps the pointer back so that the next state reads the same byte again.
enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

constexpr int EOF_CODE_POINT = -1;

bool is_c0_control_or_space(char c) {
    // The unsigned cast makes bytes 0x80 and above false; as a negative char they would otherwise
    // compare below 0x20. Example: '\t' (0x09) and ' ' (0x20) are true, '!' (0x21) is false.
    return static_cast<unsigned char>(c) <= 0x20;
}

// Only the two ends are trimmed and the interior is kept: " a b\n" gives "a b". Input made only of
// such bytes gives an empty view.
std::string_view trim_c0_controls_and_spaces(std::string_view input) {
    while (!input.empty() && is_c0_control_or_space(input.front())) {
        input.remove_prefix(1);
    }
    while (!input.empty() && is_c0_control_or_space(input.back())) {
        input.remove_suffix(1);
    }
    return input;
}

bool is_windows_drive_letter(std::string_view text) {
    // Exactly two bytes are needed: "C|" and "c:" pass, "C:/" fails on size.
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
    // Only the ':' form passes, so "C|" fails; the path state rewrites '|' to ':' in a file URL's
    // first segment before storing it.
    return is_windows_drive_letter(text) && text[1] == ':';
}

// "C:" and "C:/x" are true, while "C:x" and "C" are false. The drive letter must end the text or
// be followed by a path, query or fragment delimiter.
bool starts_with_windows_drive_letter(std::string_view text) {
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) {
        return false;
    }
    if (text.size() == 2) {
        return true;
    }
    const char third = text[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool is_single_dot_segment(std::string_view s) {
    // The percent-encoded dot is matched case-insensitively, so "%2E" counts as well.
    return s == "." || ascii::iequals(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || ascii::iequals(s, ".%2e") || ascii::iequals(s, "%2e.") ||
           ascii::iequals(s, "%2e%2e");
}

// A set of bytes that ends a run, looked up in one step per byte.
class StopSet {
  public:
    // consteval builds the 256-entry table at compile time, so each lookup is a single array index
    // by byte value.
    consteval explicit StopSet(std::string_view stops) {
        for (char c : stops) {
            member_[static_cast<unsigned char>(c)] = true;
        }
    }
    // The index of the first byte of `text` from `from` on that is in the set, else its size.
    std::size_t find_in(std::string_view text, std::size_t from) const {
        while (from < text.size() && !member_[static_cast<unsigned char>(text[from])]) {
            ++from;
        }
        return from;
    }

  private:
    // Zero-initialised, so every byte not listed in the constructor stays outside the set.
    std::array<bool, 256> member_{};
};

// The special variants add '\\' because special schemes treat a backslash like '/'. The host sets
// also stop at ':', '[' and ']' so the host state sees each of them one at a time and can track
// brackets.
constexpr StopSet authority_stops("@/?#");
constexpr StopSet special_authority_stops("@/?#\\");
constexpr StopSet host_stops(":/?#[]");
constexpr StopSet special_host_stops(":/?#[]\\");
constexpr StopSet path_stops("/?#");
constexpr StopSet special_path_stops("/?#\\");
constexpr StopSet opaque_path_stops("?#");

} // namespace

// Runs the state machine once for one input; lives on the calling thread for one parse.
class UrlParser {
  public:
    // The member initialisers run in declaration order, so storage_ is constructed before input_
    // is set from clean_url_text, which is handed storage_.
    UrlParser(std::string_view input, const Url* base)
        : input_(clean_url_text(trim_c0_controls_and_spaces(input), storage_)), base_(base) {}

    std::expected<Url, std::string> run();

  private:
    // Takes a signed index because pointer_ may be -1 after a restart or a step back.
    int at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < input_.size()
                   ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
                   : EOF_CODE_POINT;
    }
    // These are the bytes after the pointer, used for one byte of lookahead such as the second '/'
    // of "//". The result is empty at or past the end.
    std::string_view remaining() const {
        const auto next = static_cast<std::size_t>(pointer_ + 1);
        return next < input_.size() ? input_.substr(next) : std::string_view{};
    }
    // Unlike remaining(), this includes the byte under the pointer.
    std::string_view from_pointer() const {
        const auto here = static_cast<std::size_t>(pointer_);
        return here < input_.size() ? input_.substr(here) : std::string_view{};
    }
    // The pointer as an index; only valid while it points into the input.
    std::size_t here() const { return static_cast<std::size_t>(pointer_); }
    // Leaves the pointer just before `index`, where the next step continues.
    void move_before(std::size_t index) { pointer_ = static_cast<std::ptrdiff_t>(index) - 1; }
    // Where the run of bytes from the pointer up to the first of `stops` ends.
    std::size_t run_end(const StopSet& stops) const { return stops.find_in(input_, here()); }
    bool special() const { return special_; }
    // Every scheme change goes through here, so special_ always matches url_.scheme_.
    void set_scheme(std::string scheme) {
        special_ = is_special_scheme(scheme);
        url_.scheme_ = std::move(scheme);
    }
    void shorten_path();
    void copy_base_authority();

    // Each step returns an error message on failure, else an empty view.
    std::string_view step(int c);

    std::string storage_; // the cleaned input, when it differs from what was given
    std::string_view input_;
    // May be null. The states that read it without a check (relative, relative_slash) are reached
    // only from no_scheme, which returns NO_BASE on null, or from scheme, which checks base_
    // before choosing special_relative_or_authority.
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    // Signed because steps set it to -1 or one below the current byte; run() adds one after every
    // step.
    std::ptrdiff_t pointer_ = 0;
    // Collects the scheme, the credentials since the last '@', the host, the port digits or the
    // current path segment, and is cleared between them.
    std::string buffer_;
    // When it is already set, a further '@' means the earlier '@' belonged to the credentials, so
    // "%40" is prefixed to the buffer.
    bool at_sign_seen_ = false;
    // A ':' between '[' and ']' belongs to an IPv6 host and does not start the port.
    bool inside_brackets_ = false;
    // Once a ':' has been seen in the credentials, everything after a later '@' goes to the
    // password.
    bool password_token_seen_ = false;
    bool special_ = false; // whether url_'s scheme is special, kept beside it
    std::string error_;    // holds a host parser's message until run() copies it
};

void UrlParser::shorten_path() {
    auto& path = url_.segments_;
    if (url_.scheme_ == "file" && path.size() == 1 &&
        is_normalized_windows_drive_letter(path.front())) {
        return;
    }
    if (!path.empty()) {
        path.pop_back();
    }
}

// Copies only the credentials, host and port. The callers set the scheme through set_scheme and
// take the path and query themselves.
void UrlParser::copy_base_authority() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
}

// Each step sees the byte under the pointer, or EOF past the end. A step that sees EOF and moves
// the pointer back is run again at EOF, and the loop ends only after a step that leaves the
// pointer at or past the end.
std::expected<Url, std::string> UrlParser::run() {
    while (true) {
        const int c = at(pointer_);
        const std::string_view error = step(c);
        if (!error.empty()) {
            return std::unexpected(std::string(error));
        }
        if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) {
            break;
        }
        ++pointer_;
    }
    // The parts are serialised once, here, after the last step.
    url_.serialize();
    return std::move(url_);
}

std::string_view UrlParser::step(int c) {
    // ch is meaningful only when c is not EOF, which is why the branches test c against
    // EOF_CODE_POINT before using ch.
    const auto ch = static_cast<char>(c);
    switch (state_) {
    case State::scheme_start:
        if (c != EOF_CODE_POINT && is_ascii_alpha(ch)) {
            buffer_.push_back(ascii::lower(ch));
            state_ = State::scheme;
        } else {
            state_ = State::no_scheme;
            // Stepping back makes run()'s increment land on the same byte, so no_scheme reads it
            // again.
            --pointer_;
        }
        break;

    case State::scheme:
        if (c != EOF_CODE_POINT &&
            (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.')) {
            buffer_.push_back(ascii::lower(ch));
        } else if (c == ':') {
            set_scheme(std::move(buffer_));
            buffer_.clear();
            if (url_.scheme_ == "file") {
                state_ = State::file;
            } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
                state_ = State::special_relative_or_authority;
            } else if (special()) {
                state_ = State::special_authority_slashes;
            } else if (remaining().starts_with('/')) {
                state_ = State::path_or_authority;
                ++pointer_;
            } else {
                // A non-special scheme without a slash, such as "mailto:x", gets an opaque path.
                url_.opaque_path_ = true;
                state_ = State::opaque_path;
            }
        } else {
            buffer_.clear();
            state_ = State::no_scheme;
            // A byte that cannot be part of a scheme, or EOF before any ':', means the input had
            // no scheme. Run()'s increment turns -1 into 0, so the whole input is read again from
            // the start.
            pointer_ = -1; // start over from the first byte
        }
        break;

    case State::no_scheme:
        if (base_ == nullptr) {
            return message::NO_BASE;
        }
        // Against a base with an opaque path, only a fragment-only input such as "#x" is accepted.
        if (base_->opaque_path_ && c != '#') {
            return message::OPAQUE_BASE;
        }
        // Everything but the fragment is copied from the base. The '#' is not re-read, so the
        // fragment state starts at the byte after it.
        if (base_->opaque_path_) {
            set_scheme(base_->scheme_);
            url_.opaque_path_ = true;
            url_.opaque_ = base_->opaque_;
            url_.query_ = base_->query_;
            url_.fragment_ = "";
            state_ = State::fragment;
        } else {
            state_ = base_->scheme_ == "file" ? State::file : State::relative;
            --pointer_;
        }
        break;

    case State::special_relative_or_authority:
        // "//" after a scheme equal to the base's starts an authority; the second '/' is skipped
        // here.
        if (c == '/' && remaining().starts_with('/')) {
            state_ = State::special_authority_ignore_slashes;
            ++pointer_;
        } else {
            state_ = State::relative;
            --pointer_;
        }
        break;

    case State::path_or_authority:
        if (c == '/') {
            state_ = State::authority;
        } else {
            state_ = State::path;
            --pointer_;
        }
        break;

    case State::relative:
        set_scheme(base_->scheme_);
        // Any input not starting with a slash inherits the base's authority, path and query below.
        if (c == '/' || (special() && c == '\\')) {
            state_ = State::relative_slash;
        } else {
            // An empty remainder (EOF) leaves an exact copy of the base's authority, path and
            // query.
            copy_base_authority();
            url_.segments_ = base_->segments_;
            url_.query_ = base_->query_;
            if (c == '?') {
                url_.query_ = "";
                state_ = State::query;
            } else if (c == '#') {
                url_.fragment_ = "";
                state_ = State::fragment;
            } else if (c != EOF_CODE_POINT) {
                url_.query_.reset();
                shorten_path();
                state_ = State::path;
                --pointer_;
            }
        }
        break;

    case State::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
            state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
            state_ = State::authority;
        } else {
            // One slash keeps the base's authority but not its path; the path state rereads the
            // byte after the slash.
            copy_base_authority();
            state_ = State::path;
            --pointer_;
        }
        break;

    case State::special_authority_slashes:
        // This state always moves on. Special URLs missing their slashes, such as "http:h", are
        // tolerated by re-reading the byte in the next state.
        state_ = State::special_authority_ignore_slashes;
        if (c == '/' && remaining().starts_with('/')) {
            ++pointer_;
        } else {
            --pointer_;
        }
        break;

    case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
            state_ = State::authority;
            --pointer_;
        }
        break;

    case State::authority:
        if (c == '@') {
            if (at_sign_seen_) {
                buffer_.insert(0, "%40");
            }
            at_sign_seen_ = true;
            // Up to the first ":" is the username, the rest (later ":" included) the password.
            std::string_view credentials = buffer_;
            if (!password_token_seen_) {
                const std::size_t colon = credentials.find(':');
                percent_encode_append(url_.username_, credentials.substr(0, colon),
                                      EncodeSet::userinfo);
                // Example: the credentials "u:p:q" give username "u" and password "p:q", because
                // only the first ':' splits them.
                password_token_seen_ = colon != std::string_view::npos;
                credentials = password_token_seen_ ? credentials.substr(colon + 1) : "";
            }
            percent_encode_append(url_.password_, credentials, EncodeSet::userinfo);
            buffer_.clear();
        } else if (c == EOF_CODE_POINT || c == '/' || c == '?' || c == '#' ||
                   (special() && c == '\\')) {
            if (at_sign_seen_ && buffer_.empty()) {
                return message::EMPTY_HOST;
            }
            pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
            buffer_.clear();
            state_ = State::host;
        } else {
            // The run ends before the next '@' or delimiter, so those still get a step of their
            // own.
            const std::size_t end = run_end(special() ? special_authority_stops : authority_stops);
            buffer_.append(input_.substr(here(), end - here()));
            move_before(end);
        }
        break;

    case State::host:
        if (c == ':' && !inside_brackets_) {
            if (buffer_.empty()) {
                return message::EMPTY_HOST;
            }
            auto host = parse_host(buffer_, !special());
            if (!host) {
                error_ = std::move(host.error());
                return error_;
            }
            url_.host_ = std::move(*host);
            buffer_.clear();
            state_ = State::port;
        } else if (c == EOF_CODE_POINT || c == '/' || c == '?' || c == '#' ||
                   (special() && c == '\\')) {
            // The step back lets path_start see the delimiter.
            --pointer_;
            if (special() && buffer_.empty()) {
                return message::EMPTY_HOST;
            }
            auto host = parse_host(buffer_, !special());
            if (!host) {
                error_ = std::move(host.error());
                return error_;
            }
            url_.host_ = std::move(*host);
            buffer_.clear();
            state_ = State::path_start;
        } else if (c == '[' || c == ']' || c == ':') {
            // Only '[', ']' or a ':' inside brackets reach here, since an unbracketed ':' was
            // taken above. Example: in "[::1]:8080", the ':' after ']' starts the port.
            inside_brackets_ = c == '[' || (c == ':' && inside_brackets_);
            buffer_.push_back(ch);
        } else {
            const std::size_t end = run_end(special() ? special_host_stops : host_stops);
            buffer_.append(input_.substr(here(), end - here()));
            move_before(end);
        }
        break;

    case State::port:
        if (c != EOF_CODE_POINT && is_ascii_digit(ch)) {
            buffer_.push_back(ch);
        } else if (c == EOF_CODE_POINT || c == '/' || c == '?' || c == '#' ||
                   (special() && c == '\\')) {
            if (!buffer_.empty()) {
                // The check after each digit keeps the value at most 65535 * 10 + 9 before
                // comparing, so uint32 cannot wrap. "65536" fails at its last digit, while "00080"
                // gives 80.
                std::uint32_t port = 0;
                for (char digit : buffer_) {
                    port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                    if (port > 65535) {
                        return message::BAD_PORT;
                    }
                }
                const auto value = static_cast<std::uint16_t>(port);
                if (special_default_port(url_.scheme_) == value) {
                    url_.port_.reset();
                } else {
                    url_.port_ = value;
                }
                buffer_.clear();
            }
            state_ = State::path_start;
            --pointer_;
        } else {
            // Any other byte, as in "h:8a", makes the port invalid.
            return message::BAD_PORT;
        }
        break;

    case State::file:
        set_scheme("file");
        url_.host_ = "";
        if (c == '/' || c == '\\') {
            state_ = State::file_slash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.segments_ = base_->segments_;
            url_.query_ = base_->query_;
            if (c == '?') {
                url_.query_ = "";
                state_ = State::query;
            } else if (c == '#') {
                url_.fragment_ = "";
                state_ = State::fragment;
            } else if (c != EOF_CODE_POINT) {
                url_.query_.reset();
                if (!starts_with_windows_drive_letter(from_pointer())) {
                    shorten_path();
                } else {
                    url_.segments_.clear();
                }
                state_ = State::path;
                --pointer_;
            }
        } else {
            // Without a file base, "file:x" goes straight to the path.
            state_ = State::path;
            --pointer_;
        }
        break;

    case State::file_slash:
        if (c == '/' || c == '\\') {
            state_ = State::file_host;
        } else {
            if (base_ != nullptr && base_->scheme_ == "file") {
                url_.host_ = base_->host_;
                if (!starts_with_windows_drive_letter(from_pointer()) &&
                    !base_->segments_.empty() &&
                    is_normalized_windows_drive_letter(base_->segments_.front())) {
                    url_.segments_.push_back(base_->segments_.front());
                }
            }
            state_ = State::path;
            --pointer_;
        }
        break;

    case State::file_host:
        if (c == EOF_CODE_POINT || c == '/' || c == '\\' || c == '?' || c == '#') {
            --pointer_;
            // The buffer is not cleared here, so the path state continues it as the first segment,
            // where "C|" becomes "C:".
            if (is_windows_drive_letter(buffer_)) {
                // "file://C:/" is a drive letter, not a host; the buffer starts the path.
                state_ = State::path;
            } else if (buffer_.empty()) {
                url_.host_ = "";
                state_ = State::path_start;
            } else {
                auto host = parse_host(buffer_, false);
                if (!host) {
                    error_ = std::move(host.error());
                    return error_;
                }
                // The host "localhost" is stored as the empty host.
                url_.host_ = *host == "localhost" ? std::string() : std::move(*host);
                buffer_.clear();
                state_ = State::path_start;
            }
        } else {
            buffer_.push_back(ch);
        }
        break;

    case State::path_start:
        if (special()) {
            state_ = State::path;
            // A special URL's leading slash or backslash is consumed, and any other byte is
            // re-read in the path state.
            if (c != '/' && c != '\\') {
                --pointer_;
            }
        } else if (c == '?') {
            url_.query_ = "";
            state_ = State::query;
        } else if (c == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
        } else if (c != EOF_CODE_POINT) {
            state_ = State::path;
            if (c != '/') {
                --pointer_;
            }
        }
        break;

    case State::path: {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == EOF_CODE_POINT || slash || c == '?' || c == '#') {
            if (is_double_dot_segment(buffer_)) {
                shorten_path();
                // A dot segment that ends the path, or comes before '?' or '#', leaves a trailing
                // slash. Example: "/a/b/.." goes from [a,b] to [a] and then to [a,""], which is
                // "/a/".
                if (!slash) {
                    url_.segments_.emplace_back();
                }
            } else if (is_single_dot_segment(buffer_)) {
                if (!slash) {
                    url_.segments_.emplace_back();
                }
            } else {
                if (url_.scheme_ == "file" && url_.segments_.empty() &&
                    is_windows_drive_letter(buffer_)) {
                    buffer_[1] = ':';
                }
                // A segment list copied from the base may already have capacity; only an empty one
                // reserves.
                if (url_.segments_.capacity() == 0) {
                    url_.segments_.reserve(4); // one allocation for most paths
                }
                url_.segments_.push_back(std::move(buffer_));
            }
            // The buffer was moved from, which leaves it valid but unspecified, so it is emptied
            // before the next segment.
            buffer_.clear();
            if (c == '?') {
                url_.query_ = "";
                state_ = State::query;
            } else if (c == '#') {
                url_.fragment_ = "";
                state_ = State::fragment;
            }
        } else {
            // The rest of the segment in one run.
            const std::size_t end = run_end(special() ? special_path_stops : path_stops);
            // Bytes are percent-encoded with the path set as they are appended; the '/', '?' or
            // '#' that ends the run gets its own step.
            percent_encode_append(buffer_, input_.substr(here(), end - here()), EncodeSet::path);
            move_before(end);
        }
        break;
    }

    case State::opaque_path:
        if (c == '?') {
            url_.query_ = "";
            state_ = State::query;
        } else if (c == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
        } else if (c != EOF_CODE_POINT) {
            const std::size_t end = run_end(opaque_path_stops);
            std::string_view run = input_.substr(here(), end - here());
            // A space just before "?" or "#" is escaped, so that the path does not end in a
            // space that reading the URL back would trim once the query or fragment is gone.
            const bool space_before_delimiter = end < input_.size() && run.ends_with(' ');
            if (space_before_delimiter) {
                run.remove_suffix(1);
            }
            // An opaque path escapes only with the C0 control set.
            percent_encode_append(url_.opaque_, run, EncodeSet::c0_control);
            if (space_before_delimiter) {
                url_.opaque_ += "%20";
            }
            move_before(end);
        }
        break;

    case State::query:
        if (c == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
        } else if (c != EOF_CODE_POINT) {
            // find returns npos when there is no '#', and the min turns that into the input's
            // size.
            const std::size_t end = std::min(input_.find('#', here()), input_.size());
            // Every transition into the query state sets query_ to an empty string first, so the
            // dereference always has a value.
            percent_encode_append(*url_.query_, input_.substr(here(), end - here()),
                                  special() ? EncodeSet::special_query : EncodeSet::query);
            move_before(end);
        }
        break;

    case State::fragment:
        if (c != EOF_CODE_POINT) {
            // A fragment takes the rest of the input, any later '#' included. Every transition
            // into this state sets fragment_ first, as with query_.
            percent_encode_append(*url_.fragment_, input_.substr(here()), EncodeSet::fragment);
            // The pointer is left on the last byte, so run()'s increment reaches the end, and the
            // EOF step that follows ends the loop.
            move_before(input_.size());
        }
        break;
    }
    return {};
}

std::expected<Url, std::string> Url::parse(std::string_view input, const Url* base) {
    // A fresh parser per call keeps no state between parses.
    return UrlParser(input, base).run();
}

} // namespace fw
