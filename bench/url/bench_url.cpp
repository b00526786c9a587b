// Cost of parsing typical URLs with fw::Url, next to a bare split of the same text and next to
// Node's built-in URL on the same set.
#include "bench_summary.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <framework/json.hpp>
#include <framework/url.hpp>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// URLs of the kinds the shell sees: page navigations, deep links, API and update requests.
const std::vector<std::string> typical = {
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
void BM_BareSplit(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& text : typical) {
            const std::string_view view(text);
            const auto colon = view.find(':');
            const auto host_start = view.find_first_not_of('/', colon + 1);
            const auto path_start = view.find_first_of("/?#", host_start);
            std::string scheme(view.substr(0, colon));
            std::string host(view.substr(host_start, path_start - host_start));
            std::string rest(path_start == std::string_view::npos ? std::string_view{}
                                                                  : view.substr(path_start));
            benchmark::DoNotOptimize(scheme);
            benchmark::DoNotOptimize(host);
            benchmark::DoNotOptimize(rest);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(typical.size()));
}
BENCHMARK(BM_BareSplit);

void BM_UrlParse(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& text : typical) {
            auto url = fw::Url::parse(text);
            benchmark::DoNotOptimize(url);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(typical.size()));
}
BENCHMARK(BM_UrlParse);

void BM_UrlParseRelative(benchmark::State& state) {
    const auto base = *fw::Url::parse("https://chat.example.com/a/b/c?x#y");
    const std::vector<std::string> inputs = {"../d", "/v1/files/x", "?q=1", "#top",
                                             "//cdn.example.com/lib.js"};
    for (auto _ : state) {
        for (const auto& text : inputs) {
            auto url = fw::Url::parse(text, &base);
            benchmark::DoNotOptimize(url);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
}
BENCHMARK(BM_UrlParseRelative);

const std::vector<std::pair<std::string, std::string>> query_pairs = {
    {"app", "chat"},
    {"native", "1"},
    {"challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
    {"note", "caf\xC3\xA9 & more"}};

// The floor: joining the pairs with "=" and "&" without any encoding.
void BM_BareJoin(benchmark::State& state) {
    for (auto _ : state) {
        std::string out;
        for (const auto& [name, value] : query_pairs) {
            if (!out.empty()) {
                out += '&';
            }
            out += name;
            out += '=';
            out += value;
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BareJoin);

void BM_FormUrlencode(benchmark::State& state) {
    for (auto _ : state) {
        auto out = fw::form_urlencode(query_pairs);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_FormUrlencode);

// Node's URL in a child process that runs one timed round per line it reads.
class NodeRounds {
  public:
    NodeRounds(const std::string& urls_file, int repeats) {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) {
            return;
        }
        const std::string repeats_text = std::to_string(repeats);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_child[0], STDIN_FILENO);
            dup2(from_child[1], STDOUT_FILENO);
            close(to_child[1]);
            close(from_child[0]);
            execl(ORVANE_NODE, ORVANE_NODE, NODE_URL_ROUNDS, urls_file.c_str(),
                  repeats_text.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        to_child_ = fdopen(to_child[1], "w");
        from_child_ = fdopen(from_child[0], "r");
    }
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

double our_round(int repeats) {
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r) {
        for (const auto& text : typical) {
            auto url = fw::Url::parse(text);
            benchmark::DoNotOptimize(url);
        }
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / (repeats * static_cast<double>(typical.size()));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Rounds of ours and Node's alternate, so that both see the same machine load; the figure is
// the median of the per-round ratios, with their spread (lowest to highest).
void compare_with_node() {
    if (std::string_view(ORVANE_NODE).empty()) {
        std::fprintf(stderr, "node is not installed: no comparison with Node's URL\n");
        return;
    }
    char path[] = "/tmp/bench-url-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return;
    }
    close(fd);
    std::ofstream(path) << fw::Json(typical).dump();
    constexpr int repeats = 20000;
    constexpr int rounds = 15;
    {
        NodeRounds node(path, repeats);
        std::vector<double> ours;
        std::vector<double> theirs;
        std::vector<double> ratios;
        node.round(); // warm-up: Node's compiler and our caches
        our_round(repeats);
        for (int i = 0; i < rounds; ++i) {
            const double mine = our_round(repeats);
            const double node_ns = node.round();
            if (node_ns <= 0) {
                std::fprintf(stderr, "Node's URL rounds did not answer\n");
                std::remove(path);
                return;
            }
            ours.push_back(mine);
            theirs.push_back(node_ns);
            ratios.push_back(mine / node_ns);
        }
        std::fprintf(stderr, "ours/Node per round:");
        for (double ratio : ratios) {
            std::fprintf(stderr, " %.2f", ratio);
        }
        std::fprintf(stderr, "\n");
        const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("RESULT url_parse_8_urls_vs_node %.3fns %.3fns %.2f %.2f-%.2f\n", median(ours),
                    median(theirs), median(ratios), *lowest, *highest);
    }
    std::remove(path);
}

} // namespace

int main(int argc, char** argv) {
    bench::Summary summary;
    bench::run_all(argc, argv, summary);
    summary.result("url_parse_8_urls", "BM_UrlParse", "BM_BareSplit", "ns");
    summary.result("form_urlencode_4_pairs", "BM_FormUrlencode", "BM_BareJoin", "ns");
    compare_with_node();
    return 0;
}
