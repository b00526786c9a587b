// The HTTP client on libcurl: one easy handle per request, the client's trust store installed
// into every TLS context, redirects kept to their scope, and curl's outcomes turned into Error
// kinds.
#include "transfer.hpp"
#include "trust_store.hpp"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <charconv>
#include <curl/curl.h>
#include <framework/ascii.hpp>
#include <framework/http.hpp>
#include <framework/url.hpp>
#include <mutex>
#include <openssl/ssl.h>

namespace fw::http {

struct Client::Shared {
    ClientOptions options;
    detail::StorePtr store;
};

namespace {

using detail::EasyPtr;
using detail::Received;

bool curl_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

// A header value may hold visible characters, spaces and tabs, never line breaks or controls.
bool valid_header_value(std::string_view value) {
    return std::ranges::all_of(value, [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
    });
}

// A header name is an HTTP token.
bool valid_header_name(std::string_view name) {
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::ranges::all_of(name, [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Whether a redirect from the current address to `location` stays on its origin. A location
// that does not resolve is left to curl, which refuses it.
bool stays_on_origin(const Received& transfer, std::string_view location) {
    char* current = nullptr;
    curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &current);
    if (current == nullptr)
        return false;
    auto from = Url::parse(current);
    if (!from)
        return false;
    auto to = Url::parse(location, &*from);
    return !to || to->origin() == from->origin();
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Received*>(user);
    std::string_view line(data, size * count);
    std::size_t whole = size * count;
    transfer.last_arrival = std::chrono::steady_clock::now();
    if (line.starts_with("HTTP/")) {
        // A new answer begins (an interim one, or the next hop of a redirect).
        transfer.pending_status = 0;
        transfer.status = 0;
        transfer.headers.clear();
        transfer.content_length.reset();
        transfer.body.clear();
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            auto code = line.substr(space + 1, 3);
            unsigned value = 0;
            auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value);
            if (error == std::errc{} && value <= 999)
                transfer.pending_status = static_cast<std::uint16_t>(value);
        }
        return whole;
    }
    if (trim(line).empty()) {
        if (transfer.pending_status < 200)
            return whole; // an interim answer such as 100
        transfer.status = transfer.pending_status;
        std::optional<std::string_view> location;
        for (const auto& [name, value] : transfer.headers)
            if (ascii::iequals(name, "location"))
                location = value;
        bool will_follow = transfer.following_redirects && location && transfer.status >= 300 &&
                           transfer.status <= 399 && transfer.status != 304;
        if (will_follow && transfer.scope == RedirectScope::SameOrigin &&
            !stays_on_origin(transfer, *location)) {
            // Nothing the request carries may reach another origin: the redirect itself is
            // the answer, and the request ends before curl could follow it.
            transfer.stopped_at_redirect = true;
            return 0;
        }
        if (will_follow) {
            // The next hop's answer is still to come: a failure there has no status yet.
            transfer.status = 0;
            ++transfer.redirects;
            return whole;
        }
        if (transfer.cap && transfer.content_length && *transfer.content_length > *transfer.cap) {
            transfer.too_large = true;
            return 0; // stop before the body is read
        }
        return whole;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return whole;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (ascii::iequals(name, "content-length")) {
        std::uint64_t length = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (error == std::errc{} && end == value.data() + value.size())
            transfer.content_length = length;
    }
    transfer.headers.emplace_back(std::string(name), std::string(value));
    return whole;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Received*>(user);
    std::size_t length = size * count;
    transfer.last_arrival = std::chrono::steady_clock::now();
    if (transfer.cap && transfer.body.size() + length > *transfer.cap) {
        transfer.too_large = true;
        return 0;
    }
    transfer.body.append(data, length);
    return length;
}

CURLcode install_store(CURL*, void* ssl_ctx, void* user) {
    // set1 takes its own reference, so the shared store outlives every context.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(user));
    return CURLE_OK;
}

long milliseconds(Duration limit) {
    return static_cast<long>(std::max<Duration::rep>(1, limit.count()));
}

// "60 seconds", or milliseconds for a limit that is not whole seconds.
std::string spell(Duration limit) {
    if (limit.count() % 1000 == 0)
        return std::to_string(limit.count() / 1000) + " seconds";
    return std::to_string(limit.count()) + " milliseconds";
}

Error failure(const detail::Transfer& ended, const std::string& url, const char* detail_buffer,
              Duration idle_limit) {
    const Received& transfer = ended.received();
    CURLcode code = ended.result();
    std::string detail = detail_buffer[0] != '\0' ? detail_buffer : curl_easy_strerror(code);
    std::uint16_t status = transfer.status;
    if (ended.went_silent())
        return {Error::Kind::Transfer, status,
                (status == 0 ? "request to " + url + " failed: "
                             : "reading the answer from " + url + " failed: ") +
                    "the connection dropped (nothing arrived for " + spell(idle_limit) + ")"};
    if (transfer.too_large)
        return {Error::Kind::TooLarge, status,
                "the answer from " + url + " is larger than " + std::to_string(*transfer.cap) +
                    " bytes"};
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return {Error::Kind::Timeout, status,
                status == 0 ? "request to " + url + " timed out"
                            : "timed out reading the answer from " + url};
    case CURLE_UNSUPPORTED_PROTOCOL:
        if (transfer.redirects > 0)
            return {Error::Kind::Connect, 0,
                    "couldn't connect to " + url + ": it redirects to an address that is not " +
                        (url.starts_with("https:") ? "https" : "http or https")};
        [[fallthrough]];
    case CURLE_URL_MALFORMAT:
        return {Error::Kind::InvalidUrl, 0, "invalid URL " + url + ": " + detail};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        if (status == 0)
            return {Error::Kind::Connect, 0, "couldn't connect to " + url + ": " + detail};
        [[fallthrough]];
    default:
        return {Error::Kind::Transfer, status,
                (status == 0 ? "request to " + url + " failed: "
                             : "reading the answer from " + url + " failed: ") +
                    detail};
    }
}

} // namespace

std::expected<Client, Error> Client::create(ClientOptions options) {
    auto build_error = [](std::string message) {
        return std::unexpected(Error{Error::Kind::Build, 0, "http client: " + std::move(message)});
    };
    if (!curl_ready())
        return build_error("libcurl cannot be initialised");
    if (!valid_header_value(options.user_agent))
        return build_error("invalid user agent");
    if (options.max_redirects < 0)
        return build_error("negative redirect limit");
    auto store = detail::trust_store(options.trust, options.extra_trusted_ca_pem);
    if (!store)
        return build_error(store.error());
    return Client(std::make_shared<const Shared>(Shared{std::move(options), std::move(*store)}));
}

const ClientOptions& Client::options() const {
    return shared_->options;
}

asio::awaitable<std::expected<Response, Error>> Client::send(Request request) const {
    // The frame keeps the settings and the store alive, whatever happens to this client.
    std::shared_ptr<const Shared> shared = shared_;
    const ClientOptions& options = shared->options;
    auto invalid = [&](std::string message) {
        return std::unexpected(Error{Error::Kind::InvalidUrl, 0, std::move(message)});
    };
    // The request goes out as a browser would send it: a space or another character that may
    // not stand in a URL is percent-encoded, and the server reads the same text back.
    auto parsed = Url::parse(request.url);
    if (!parsed)
        co_return invalid("invalid URL " + request.url + ": " + parsed.error());
    const std::string url = parsed->href();
    if (!valid_header_name(request.method))
        co_return invalid("invalid method " + request.method);

    EasyPtr easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy)
        co_return std::unexpected(Error{Error::Kind::Build, 0, "http client: no handle"});
    CURL* handle = easy.get();
    auto transfer = std::make_shared<detail::Transfer>(co_await asio::this_coro::executor,
                                                       std::move(easy), options.idle_limit);
    if (!transfer->usable())
        co_return std::unexpected(Error{Error::Kind::Build, 0, "http client: no multi handle"});
    detail::Outgoing& outgoing = transfer->outgoing();
    outgoing.settings = shared;

    auto add_header = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(outgoing.headers.get(), line.c_str());
        if (grown == nullptr)
            return false;
        (void)outgoing.headers.release();
        outgoing.headers.reset(grown);
        return true;
    };
    for (const auto& [name, value] : request.headers) {
        if (!valid_header_name(name) || !valid_header_value(value))
            co_return invalid("invalid header " + name);
        // curl sends "Name;" as a header with an empty value.
        if (!add_header(value.empty() ? name + ";" : name + ": " + value))
            co_return invalid("out of memory");
    }
    // The body goes out at once; no "Expect: 100-continue" round trip.
    if (!add_header("Expect:"))
        co_return invalid("out of memory");

    Received& received = transfer->received();
    received.cap = request.max_body_bytes;
    received.following_redirects = options.max_redirects > 0;
    received.scope = options.redirects;

    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    if (options.max_redirects > 0) {
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
        // A secure request stays secure: no redirect takes it, or what it carries, to plain http.
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                         parsed->scheme() == "https" ? "https" : "http,https");
    }
    if (!options.user_agent.empty())
        curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (options.connect_timeout)
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(*options.connect_timeout));
    if (auto limit = request.timeout ? request.timeout : options.timeout)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, milliseconds(*limit));

    if (request.method == "GET" && !request.body) {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST")
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        outgoing.body = request.body.value_or(std::string());
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(outgoing.body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, outgoing.body.data());
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, outgoing.headers.get());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &received);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);

    // Servers are verified against the client's own store only: curl loads no CA file or
    // folder, and every TLS context gets the store through the callback.
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, shared->store.get());
    if (curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, install_store) != CURLE_OK)
        co_return std::unexpected(
            Error{Error::Kind::Build, 0, "http client: the TLS library cannot take a trust store"});

    auto ended = co_await detail::Transfer::run(std::move(transfer));
    Received& got = ended->received();
    if (ended->result() != CURLE_OK && !got.stopped_at_redirect)
        co_return std::unexpected(
            failure(*ended, url, ended->outgoing().error_text, options.idle_limit));

    Response response;
    if (got.stopped_at_redirect) {
        response.status = got.status;
    } else {
        long status = 0;
        curl_easy_getinfo(ended->easy(), CURLINFO_RESPONSE_CODE, &status);
        response.status = static_cast<std::uint16_t>(status);
    }
    char* effective = nullptr;
    curl_easy_getinfo(ended->easy(), CURLINFO_EFFECTIVE_URL, &effective);
    response.url = effective != nullptr ? effective : url;
    response.headers = std::move(got.headers);
    response.content_length = got.content_length;
    response.body = std::move(got.body);
    co_return response;
}

} // namespace fw::http
