// The HTTP client on libcurl: one multi handle per client, one easy handle per hop of a request,
// the client's trust store installed into every TLS context, redirects judged and followed by us
// (libcurl never follows one), and curl's outcomes turned into Error kinds.
#include "trust_store.hpp"

#include <framework/base/ascii.hpp>
#include <framework/base/url.hpp>
#include <framework/http/detail/redirect.hpp>
#include <framework/http/detail/transfer.hpp>
#include <framework/http/http.hpp>

#include <asio/this_coro.hpp>
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <charconv>
#include <mutex>

namespace fw::http {

struct Client::Shared {
    ClientOptions options;
    detail::StorePtr store;
    // The multi handle that every request of the client and of its copies runs on.
    std::shared_ptr<detail::Session> session;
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

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& got = *static_cast<Received*>(user);
    std::size_t whole = size * count;
    got.last_arrival = std::chrono::steady_clock::now();
    switch (got.head.feed(std::string_view(data, whole))) {
    case detail::HeadReader::Step::Began:
        got.body.clear(); // a new answer begins after an interim one
        return whole;
    case detail::HeadReader::Step::Line:
    case detail::HeadReader::Step::Interim:
        return whole;
    case detail::HeadReader::Step::Unreadable:
        got.unreadable_status_line = std::string(data, whole);
        return 0; // whatever follows is not an HTTP answer
    case detail::HeadReader::Step::Complete:
        break;
    }
    if (got.stops_at_redirects && detail::is_followed_redirect(got.head.status()) &&
        got.head.location()) {
        // The client judges where it leads; curl goes no further.
        got.redirected = true;
        return 0;
    }
    if (got.cap && got.head.content_length() && *got.head.content_length() > *got.cap) {
        got.too_large = true;
        return 0; // stop before the body is read
    }
    return whole;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& got = *static_cast<Received*>(user);
    std::size_t length = size * count;
    got.last_arrival = std::chrono::steady_clock::now();
    if (got.cap && got.body.size() + length > *got.cap) {
        got.too_large = true;
        return 0;
    }
    got.body.append(data, length);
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

bool request_sent(const detail::Transfer& transfer) {
    long bytes = 0;
    return curl_easy_getinfo(transfer.easy(), CURLINFO_REQUEST_SIZE, &bytes) == CURLE_OK &&
           bytes > 0;
}

// An https request whose TLS connection to the server was never made (through a proxy that
// dropped the tunnel before it answered, say) reached no server: a connection failure.
bool never_reached_the_server(const detail::Transfer& transfer) {
    const char* scheme = nullptr;
    curl_off_t tls_made = 0;
    return curl_easy_getinfo(transfer.easy(), CURLINFO_SCHEME, &scheme) == CURLE_OK &&
           scheme != nullptr && ascii::iequals(scheme, "https") &&
           curl_easy_getinfo(transfer.easy(), CURLINFO_APPCONNECT_TIME_T, &tls_made) == CURLE_OK &&
           tls_made == 0;
}

// The status line as it came, without its line break, for a message.
std::string quoted_line(std::string_view line) {
    constexpr std::size_t shown = 80;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    std::string text;
    for (char c : line.substr(0, shown)) {
        auto byte = static_cast<unsigned char>(c);
        text += byte >= 0x20 && byte < 0x7f ? c : '?';
    }
    return line.size() > shown ? text + "..." : text;
}

// An answer that is not HTTP, as `what` shows it.
Error unreadable_status(const std::string& url, const std::string& what) {
    return {Error::Kind::Transfer, 0,
            "request to " + url + " failed: the answer's status line is not HTTP (" + what + ")"};
}

Error failure(const detail::Transfer& ended, const std::string& url, Duration idle_limit) {
    const Received& got = ended.received();
    if (ended.added() != CURLM_OK)
        return {ended.added() == CURLM_OUT_OF_MEMORY ? Error::Kind::OutOfMemory
                                                     : Error::Kind::Transfer,
                0, "request to " + url + " failed: " + curl_multi_strerror(ended.added())};
    CURLcode code = ended.result();
    const char* buffer = ended.outgoing().error_text;
    std::string detail = buffer[0] != '\0' ? buffer : curl_easy_strerror(code);
    std::uint16_t status = got.head.status();
    // A proxy that refused the tunnel: its answer is no answer of the server.
    long proxy_answer = 0;
    if (curl_easy_getinfo(ended.easy(), CURLINFO_HTTP_CONNECTCODE, &proxy_answer) == CURLE_OK &&
        proxy_answer != 0 && (proxy_answer < 200 || proxy_answer > 299))
        return {Error::Kind::Connect, 0,
                "couldn't connect to " + url + ": the proxy answered " +
                    std::to_string(proxy_answer)};
    if (got.unreadable_status_line)
        return unreadable_status(url, quoted_line(*got.unreadable_status_line));
    if (ended.went_silent())
        return {Error::Kind::Transfer, status,
                (status == 0 ? "request to " + url + " failed: "
                             : "reading the answer from " + url + " failed: ") +
                    "the connection dropped (nothing arrived for " + spell(idle_limit) + ")"};
    if (got.too_large)
        return {Error::Kind::TooLarge, status,
                "the answer from " + url + " is larger than " + std::to_string(*got.cap) +
                    " bytes"};
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return {Error::Kind::Timeout, status,
                status == 0 ? "request to " + url + " timed out"
                            : "timed out reading the answer from " + url};
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Once the request went out, what curl could not read is the answer (a status of four
        // digits, or no status line at all), not the address.
        if (request_sent(ended))
            return unreadable_status(url, detail);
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
        if (status == 0 && never_reached_the_server(ended))
            return {Error::Kind::Connect, 0, "couldn't connect to " + url + ": " + detail};
        return {Error::Kind::Transfer, status,
                (status == 0 ? "request to " + url + " failed: "
                             : "reading the answer from " + url + " failed: ") +
                    detail};
    }
}

// One request that goes out on the network: the request itself, or a redirect's next hop.
struct Hop {
    std::string url; // our parser's href of the address, handed to curl as it is
    std::string method;
    const std::optional<std::string>* body;
    const Headers* headers; // the caller's headers; none on a hop to another origin
    std::optional<Duration> limit;
    std::optional<std::uint64_t> cap;
    bool stops_at_redirects;
};

using Ran = std::expected<std::shared_ptr<detail::Transfer>, Error>;

// `request_url` names the request in messages.
asio::awaitable<Ran> run_hop(std::shared_ptr<const Client::Shared> shared, const Hop& hop,
                             const std::string& request_url) {
    const ClientOptions& options = shared->options;
    EasyPtr easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy)
        co_return std::unexpected(Error{Error::Kind::Build, 0, "http client: no handle"});
    CURL* handle = easy.get();
    auto transfer = std::make_shared<detail::Transfer>(std::move(easy));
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
    auto out_of_memory = [] {
        return std::unexpected(Error{Error::Kind::OutOfMemory, 0, "out of memory"});
    };
    if (hop.headers != nullptr) {
        for (const auto& [name, value] : *hop.headers) {
            // curl sends "Name;" as a header with an empty value.
            if (!add_header(value.empty() ? name + ";" : name + ": " + value))
                co_return out_of_memory();
        }
    }
    // The body goes out at once; no "Expect: 100-continue" round trip.
    if (!add_header("Expect:"))
        co_return out_of_memory();

    Received& received = transfer->received();
    received.cap = hop.cap;
    received.stops_at_redirects = hop.stops_at_redirects;

    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, hop.url.c_str());
    // The path goes out as our parser wrote it.
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy's answer to CONNECT (from the environment's https_proxy, say) comes before the
    // verified TLS connection: it never reaches the head reader, and a refusal fails the
    // request (CURLINFO_HTTP_CONNECTCODE tells it).
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!options.user_agent.empty())
        curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (options.connect_timeout)
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(*options.connect_timeout));
    if (hop.limit)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, milliseconds(*hop.limit));

    const std::optional<std::string>& body = *hop.body;
    if (hop.method == "GET" && !body) {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
        if (hop.method != "POST")
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        outgoing.body = body.value_or(std::string());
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

    if (co_await shared->session->run(transfer, options.idle_limit) ==
        detail::Session::Ran::Refused)
        co_return std::unexpected(Error{Error::Kind::Transfer, 0,
                                        "request to " + request_url +
                                            " failed: the HTTP client is busy on another event "
                                            "loop"});
    co_return transfer;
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
    auto session = detail::Session::make();
    if (!session)
        return build_error("no multi handle");
    return Client(std::make_shared<const Shared>(
        Shared{std::move(options), std::move(*store), std::move(session)}));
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
    for (const auto& [name, value] : request.headers)
        if (!valid_header_name(name) || !valid_header_value(value))
            co_return invalid("invalid header " + name);

    // One time limit covers the request and every redirect it follows.
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (auto limit = request.timeout ? request.timeout : options.timeout)
        deadline = Clock::now() + *limit;
    const std::string home = parsed->origin();
    Url current = std::move(*parsed);
    std::string method = request.method;
    std::optional<std::string> body = std::move(request.body);
    int redirects = 0;
    for (;;) {
        Hop hop{current.href(), method, &body,
                // What the caller added (credentials among it) stays with the request's origin.
                current.origin() == home ? &request.headers : nullptr, std::nullopt,
                request.max_body_bytes, options.max_redirects > 0};
        if (deadline) {
            auto left = std::chrono::duration_cast<Duration>(*deadline - Clock::now());
            if (left.count() <= 0)
                co_return std::unexpected(
                    Error{Error::Kind::Timeout, 0, "request to " + url + " timed out"});
            hop.limit = left;
        }
        auto ran = co_await run_hop(shared, hop, url);
        if (!ran)
            co_return std::unexpected(std::move(ran.error()));
        const std::shared_ptr<detail::Transfer>& ended = *ran;
        Received& got = ended->received();
        const std::uint16_t status = got.head.status();
        if (!got.redirected) {
            if (ended->added() != CURLM_OK || ended->result() != CURLE_OK)
                co_return std::unexpected(failure(*ended, url, options.idle_limit));
            // curl may end without an error although the answer broke off inside its head.
            if (!got.head.complete())
                co_return std::unexpected(Error{Error::Kind::Transfer, 0,
                                                "request to " + url +
                                                    " failed: the connection dropped before the "
                                                    "answer's head ended"});
            Response response;
            response.status = status;
            response.url = current.href();
            response.headers = got.head.headers();
            response.content_length = got.head.content_length();
            response.body = std::move(got.body);
            co_return response;
        }

        auto judged = detail::judge_redirect(current, *got.head.location(), options.redirects);
        using Verdict = detail::RedirectJudgement::Verdict;
        switch (judged.verdict) {
        case Verdict::Unreadable:
            co_return std::unexpected(Error{Error::Kind::Transfer, 0,
                                            "request to " + url +
                                                " failed: it redirects to an address that is "
                                                "not a URL (" +
                                                judged.problem + ")"});
        case Verdict::Insecure:
            co_return std::unexpected(
                Error{Error::Kind::Connect, 0,
                      "couldn't connect to " + url + ": it redirects to an address that is not " +
                          (current.scheme() == "https" ? "https" : "http or https")});
        case Verdict::Answer: {
            // Nothing the request carries may reach another origin: the redirect itself is
            // the answer, without its body.
            Response response;
            response.status = status;
            response.url = current.href();
            response.headers = got.head.headers();
            response.content_length = got.head.content_length();
            co_return response;
        }
        case Verdict::Follow:
            break;
        }
        if (redirects == options.max_redirects)
            co_return std::unexpected(Error{Error::Kind::Transfer, 0,
                                            "request to " + url + " failed: Maximum (" +
                                                std::to_string(options.max_redirects) +
                                                ") redirects followed"});
        ++redirects;
        auto next = detail::method_after(status, method);
        method = std::move(next.method);
        if (!next.keeps_body)
            body.reset();
        current = std::move(*judged.next);
    }
}

} // namespace fw::http
