// Runs the search command bodies in-process several times on one tree and prints the best wall
// time of each, so process start-up is not part of the number. Not run in CI.
// Usage: bench_search [tree] [runs] [pattern...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "workspace/search/content_search.h"
#include "workspace/search/file_search.h"

using namespace vek::workspace::search;

namespace {

double best_seconds(int runs, const std::function<void()>& body) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        body();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tree = argc > 1 ? argv[1] : "/usr/include";
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<std::string> patterns;
    for (int i = 3; i < argc; ++i) patterns.emplace_back(argv[i]);
    if (patterns.empty()) patterns = {"struct \\w+_t\\b", "EINVAL", "(?i)mutex", "^#define\\s+\\w+\\s+0x[0-9a-f]+"};

    std::size_t files = 0;
    double t = best_seconds(runs, [&] { files = file_index_body(tree)->files.size(); });
    std::printf("file index   %8.3fs  (%zu files)\n", t, files);
    for (const auto& p : patterns) {
        for (bool multi : {false, true}) {
            GrepRequest req;
            req.root = tree;
            req.pattern = p;
            req.output_mode = "count";
            req.multiline = multi;
            req.max_output_bytes = 1000000000;
            std::uint64_t matches = 0;
            t = best_seconds(runs, [&] {
                auto r = search_workspace(req);
                matches = r ? r->match_count : 0;
            });
            std::printf("count%s %8.3fs  %-40s (%llu matches)\n", multi ? " -U" : "   ", t, p.c_str(),
                        static_cast<unsigned long long>(matches));
        }
    }
}
