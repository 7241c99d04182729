// Runs the search command bodies in-process and ripgrep as a child on one tree, alternately, and
// prints the best wall time and the best CPU time (user + system) of each side and their ratios,
// so process start-up is not part of our number. The content search uses every core, so ripgrep
// runs with its default threads (VEK_BENCH_RG_JOBS sets a number), without memory maps and with
// our 5 MiB file cap; the wall ratio is the one to read. Not run in CI.
// Usage: bench_search [tree] [runs] [pattern...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "workspace/search/content_search.h"
#include "workspace/search/file_search.h"
#include "workspace/search/walker.h"

using namespace vek::workspace::search;

namespace {

struct Best {
    double wall = 1e9;
    double cpu = 1e9;
    void take(double w, double c) {
        wall = std::min(wall, w);
        cpu = std::min(cpu, c);
    }
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double cpu_seconds() {
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

void time_body(Best& best, const std::function<void()>& body) {
    double c0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    body();
    best.take(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), cpu_seconds() - c0);
}

// ripgrep with its output thrown away; its CPU time comes from wait4.
void time_child(Best& best, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage u {};
    ::wait4(pid, &status, 0, &u);
    best.take(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), seconds(u.ru_utime) + seconds(u.ru_stime));
}

std::vector<std::string> with_tree(std::vector<std::string> args, const std::string& tree) {
    args.push_back(tree);
    return args;
}

void report(const char* what, const std::string& query, const Best& ours, const Best& rg, unsigned long long matches) {
    std::printf("%-9s %-40s vek %6.3f cpu %6.3f wall | rg %6.3f cpu %6.3f wall | wall ratio %5.2f cpu ratio %5.2f  (%llu)\n", what,
                query.c_str(), ours.cpu, ours.wall, rg.cpu, rg.wall, ours.wall / rg.wall, ours.cpu / rg.cpu, matches);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string tree = argc > 1 ? argv[1] : "/usr/include";
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<std::string> patterns;
    for (int i = 3; i < argc; ++i) patterns.emplace_back(argv[i]);
    if (patterns.empty())
        patterns = {
            "struct \\w+_t\\b", "EINVAL", "(?i)mutex", "^#define\\s+\\w+\\s+0x[0-9a-f]+",
            // Regex-heavy: a word class, literal alternation, case-insensitive classes, an
            // anchored line, and a pattern without any required literal.
            "\\w+_t\\b", "EINVAL|ENOMEM|EBUSY|EAGAIN|ENOENT", "(?i)[a-z]+_(?:lock|unlock)\\b", "^static inline \\w+ \\*?\\w+\\(",
            "\\b[A-Z][a-z]+[A-Z]\\w*\\b"};
    // VEK_BENCH_RG_JOBS gives ripgrep a number of threads (e.g. 1 for the walk alone, which is
    // single-threaded on our side); without it ripgrep picks its default, one per core.
    const char* jobs_env = std::getenv("VEK_BENCH_RG_JOBS");
    std::vector<std::string> rg = {"rg", "--no-config", "--hidden", "-a", "--no-mmap", "--max-filesize", "5M"};
    std::vector<std::string> rg_files = {"rg", "--no-config", "--files", "--hidden"};
    if (jobs_env && *jobs_env) {
        rg.push_back(std::string("-j") + jobs_env);
        rg_files.push_back(std::string("-j") + jobs_env);
    }

    Best ours, theirs;
    std::size_t files = 0;
    for (int i = 0; i < runs; ++i) {
        time_body(ours, [&] { files = file_index_body(tree)->files.size(); });
        time_child(theirs, with_tree(rg_files, tree));
    }
    report("index", "(file index, first 20,000 files)", ours, theirs, files);
    // The whole walk, as the searches do it: every file, its path made relative.
    ours = theirs = Best{};
    for (int i = 0; i < runs; ++i) {
        time_body(ours, [&] {
            files = 0;
            walk(tree, {}, [&](const WalkEntry& e) {
                if (e.kind == EntryKind::File) files += !display_relative(tree, e.path).empty();
                return WalkStep::Continue;
            });
        });
        time_child(theirs, with_tree(rg_files, tree));
    }
    report("walk", "(every file)", ours, theirs, files);
    for (const auto& p : patterns) {
        for (bool multi : {false, true}) {
            GrepRequest req;
            req.root = tree;
            req.pattern = p;
            req.output_mode = "count";
            req.multiline = multi;
            req.max_output_bytes = 1000000000;
            std::vector<std::string> args = rg;
            args.insert(args.end(), {"-c", "-e", p, tree});
            if (multi) args.insert(args.begin() + 1, "-U");
            std::uint64_t matches = 0;
            Best o, t;
            for (int i = 0; i < runs; ++i) {
                time_body(o, [&] {
                    auto r = search_workspace(req);
                    matches = r ? r->match_count : 0;
                });
                time_child(t, args);
            }
            report(multi ? "count -U" : "count", p, o, t, matches);
        }
    }
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    std::printf("peak memory %.1f MB\n", static_cast<double>(u.ru_maxrss) / 1024.0);
}
