// Cost of parsing typical URLs with fw::Url, next to a bare split of the same text and next to
// Node's built-in URL on the same set.
#include <framework/base/json.hpp>
#include <framework/base/url.hpp>

#include <bench_summary.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// URLs of the kinds the shell sees: page navigations, deep links, API and update requests.
const std::vector<std::string> TYPICAL = {
    "https://chat.example.com/conversations/4711?tab=files#message-93",
    "app://localhost/index.html",
    "orvane-chat://open/chats/42?from=notification",
    "https://api.example.com/v1/chat/web?version=1.4.2&channel=stable&id=5f0e",
    "mailto:team@example.com?subject=Hello%20there",
    "http://127.0.0.1:8080/v1/files/report.pdf",
    "https://Updates.Example.COM:443/v1/chat/app/linux/x86_64/0.2.1",
    "https://b\xC3\xBC"
    "cher.example/katalog",
};

// The floor: find the scheme, host and path boundaries and copy the three pieces.
void bare_split() {
    for (const auto& text : TYPICAL) {
        const std::string_view view(text);
        const auto colon = view.find(':');
        const auto host_start = view.find_first_not_of('/', colon + 1);
        const auto path_start = view.find_first_of("/?#", host_start);
        std::string scheme(view.substr(0, colon));
        std::string host(view.substr(host_start, path_start - host_start));
        std::string rest(path_start == std::string_view::npos ? std::string_view{}
                                                              : view.substr(path_start));
        // DoNotOptimize stops the compiler from dropping copies whose results are otherwise
        // unused.
        benchmark::DoNotOptimize(scheme);
        benchmark::DoNotOptimize(host);
        benchmark::DoNotOptimize(rest);
    }
}

void url_parse() {
    for (const auto& text : TYPICAL) {
        // The result goes to DoNotOptimize whether the parse succeeded or failed, so no parse is
        // removed as dead code.
        auto url = fw::Url::parse(text);
        benchmark::DoNotOptimize(url);
    }
}

const std::vector<std::pair<std::string, std::string>> QUERY_PAIRS = {
    {"app", "chat"},
    {"native", "1"},
    {"challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
    {"note", "caf\xC3\xA9 & more"}};

// The floor: joining the pairs with "=" and "&" without any encoding.
void bare_join() {
    // A fresh string is built each run, with "&" only between pairs, giving
    // "app=chat&native=1&challenge=…&note=…" with the raw bytes left as they are.
    std::string out;
    for (const auto& [name, value] : QUERY_PAIRS) {
        if (!out.empty()) {
            out += '&';
        }
        out += name;
        out += '=';
        out += value;
    }
    benchmark::DoNotOptimize(out);
}

void form_urlencode() {
    auto out = fw::form_urlencode(QUERY_PAIRS);
    benchmark::DoNotOptimize(out);
}

// Node's URL in a child process that runs one timed round per line it reads.
class NodeRounds {
  public:
    // Sets up two pipes as the child's standard input and output, then starts Node on the URL file
    // and the repeat count. If a pipe cannot be made, the streams stay null and round() answers
    // -1.
    NodeRounds(const std::string& urls_file, int repeats) {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) {
            return;
        }
        const std::string repeats_text = std::to_string(repeats);
        pid_ = fork();
        if (pid_ == 0) {
            // In the child, the pipe ends become standard input and output. _exit(127) is reached
            // only when execl fails, and it skips flushing the stdio buffers copied from the
            // parent.
            dup2(to_child[0], STDIN_FILENO);
            dup2(from_child[1], STDOUT_FILENO);
            close(to_child[1]);
            close(from_child[0]);
            execl(ORVANE_NODE, ORVANE_NODE, NODE_URL_ROUNDS, urls_file.c_str(),
                  repeats_text.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent closes the child's ends, so reading from_child_ ends once Node exits instead
        // of blocking on a write end the parent still holds.
        close(to_child[0]);
        close(from_child[1]);
        to_child_ = fdopen(to_child[1], "w");
        from_child_ = fdopen(from_child[0], "r");
    }
    // Closing the write stream first gives Node end of input, and waitpid then blocks until the
    // child has exited.
    ~NodeRounds() {
        if (to_child_ != nullptr) {
            std::fclose(to_child_);
        }
        if (from_child_ != nullptr) {
            std::fclose(from_child_);
        }
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
        }
    }
    NodeRounds(const NodeRounds&) = delete;
    NodeRounds& operator=(const NodeRounds&) = delete;

    // Nanoseconds per URL of one round, or a negative value when Node did not answer.
    double round() {
        if (to_child_ == nullptr || from_child_ == nullptr) {
            return -1;
        }
        // The flush sends the request before the blocking read. The answer is one number: Node's
        // nanoseconds per URL for that round.
        std::fputs("round\n", to_child_);
        std::fflush(to_child_);
        double ns = -1;
        return std::fscanf(from_child_, "%lf", &ns) == 1 ? ns : -1;
    }

  private:
    pid_t pid_ = -1;
    std::FILE* to_child_ = nullptr;
    std::FILE* from_child_ = nullptr;
};

// Divides by repeats times eight URLs. For example, 20000 repeats make 160000 parses, so 16 ms
// comes to 100 ns per URL, the same unit Node answers in.
double our_round(int repeats) {
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r) {
        url_parse();
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / (repeats * static_cast<double>(TYPICAL.size()));
}

// Rounds of ours and Node's alternate in the same run, Node's in its own process.
void compare_with_node(bench::Summary& summary) {
    const std::string figure = "url_parse_8_urls_vs_node";
    if (std::string_view(ORVANE_NODE).empty()) {
        summary.fail(figure, "node is not installed (scripts/setup installs it)");
        return;
    }
    // mkstemp fills in the X's and creates the file. The descriptor is closed at once because the
    // list is written through a stream and Node opens it by path.
    char path[] = "/tmp/bench-url-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        summary.fail(figure, "no temporary file for the URL list");
        return;
    }
    close(fd);
    std::ofstream(path) << fw::Json(TYPICAL).dump();
    constexpr int repeats = 20000;
    {
        NodeRounds node(path, repeats);
        // Runs 15 recorded rounds after one warm-up, so Node is asked 16 times. An answer of zero
        // or less, including -1, fails the figure.
        summary.compare(
            figure, "ns", [] { return std::expected<double, std::string>(our_round(repeats)); },
            [&node]() -> std::expected<double, std::string> {
                const double ns = node.round();
                if (ns <= 0)
                    return std::unexpected("Node's URL rounds did not answer");
                return ns;
            },
            15);
    }
    std::remove(path);
}

} // namespace

int main(int argc, char** argv) {
    bench::Summary summary(argc, argv);
    // Each figure pairs fw's code (ours) with its floor (bare) through timed(), which reports
    // nanoseconds per run over all eight URLs or all four pairs.
    summary.compare("url_parse_8_urls", "ns", bench::timed(url_parse, bench::NANOSECONDS),
                    bench::timed(bare_split, bench::NANOSECONDS));
    summary.compare("form_urlencode_4_pairs", "ns",
                    bench::timed(form_urlencode, bench::NANOSECONDS),
                    bench::timed(bare_join, bench::NANOSECONDS));
    compare_with_node(summary);
    return summary.exit_code();
}
