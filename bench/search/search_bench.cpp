// Runs the search command bodies in-process several times on one tree and prints the best wall
// wall time and the best CPU time (user + system, which a loaded machine blurs less) of each, so
// process start-up is not part of the number. Not run in CI.
// Usage: bench_search [tree] [runs] [pattern...]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "workspace/search/content_search.h"
#include "workspace/search/file_search.h"

using namespace vek::workspace::search;

namespace {

struct Best {
    double wall = 1e9;
    double cpu = 1e9;
};

double cpu_seconds() {
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

Best best_of(int runs, const std::function<void()>& body) {
    Best best;
    for (int i = 0; i < runs; ++i) {
        double c0 = cpu_seconds();
        auto t0 = std::chrono::steady_clock::now();
        body();
        best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        best.cpu = std::min(best.cpu, cpu_seconds() - c0);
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
    Best t = best_of(runs, [&] { files = file_index_body(tree)->files.size(); });
    std::printf("file index   %7.3fs wall %7.3fs cpu  (%zu files)\n", t.wall, t.cpu, files);
    for (const auto& p : patterns) {
        for (bool multi : {false, true}) {
            GrepRequest req;
            req.root = tree;
            req.pattern = p;
            req.output_mode = "count";
            req.multiline = multi;
            req.max_output_bytes = 1000000000;
            std::uint64_t matches = 0;
            t = best_of(runs, [&] {
                auto r = search_workspace(req);
                matches = r ? r->match_count : 0;
            });
            std::printf("count%s %7.3fs wall %7.3fs cpu  %-32s (%llu matches)\n", multi ? " -U" : "   ", t.wall, t.cpu, p.c_str(),
                        static_cast<unsigned long long>(matches));
        }
    }
}
