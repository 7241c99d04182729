// Times the classifier (`assess`) on lines of many shapes (about 1 MB and just under 64 KiB)
// and on typical 100-byte commands, and `bash -n` on the same text, so a slow shape stands out
// next to what a real shell parser needs (bash -n in wall time, its process start included;
// the classifier in CPU time of its thread), next to the parse alone and next to a plain
// split of the judged bytes into words in the same run (the ratio to it holds when the load
// moves the times). Budgets: 20 ms per line whatever its shape, 50 µs per typical command.
//   bench_risk [megabytes] [shape name part, or "typical"]
// Without arguments, every shape at 1 MB and just under 64 KiB, then the typical commands.
#include <fcntl.h>
#include <time.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "shell/risk/command_text.h"
#include "shell/risk/risk_assessment.h"
#include "shell/risk/shell_parse.h"

extern char** environ;

using namespace vek::shell;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kBudgetMsPerLine = 20.0;
constexpr double kBudgetUsTypical = 50.0;
constexpr std::size_t kJudgedBytes = 64 * 1024;  // the head of a line the classifier reads

std::string repeat_to(const std::string& unit, std::size_t size, const std::string& head = "") {
    std::string s = head;
    while (s.size() < size) s += unit;
    return s;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The classifier is single-threaded work: it is timed on the thread's CPU clock, so time the
// thread spends waiting for a core on a busy machine does not count.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double assess_once_ms(const std::string& line) {
    static const RiskInputs in = [] {
        RiskInputs i;
        i.workspace = AuthorizedWorkspace{"/ws/p", {"/ws/p"}};
        i.programs_path = "/usr/bin:/bin";
        return i;
    }();
    double start = thread_cpu_ms();
    RiskAssessment a = assess(line, in);
    double ms = thread_cpu_ms() - start;
    if (a.reason.empty()) std::abort();
    return ms;
}

// The fastest of a few runs: other work on a shared machine only ever adds time.
constexpr int kShapeRuns = 5;

template <class Run>
double fastest_ms(Run run) {
    double best = run();
    for (int i = 1; i < kShapeRuns; ++i) best = std::min(best, run());
    return best;
}

double assess_ms(const std::string& line) {
    return fastest_ms([&] { return assess_once_ms(line); });
}

// The one parse of the line (it reads at most kMaxParsedLine bytes of it).
double parse_ms(const std::string& line) {
    return fastest_ms([&] {
        double start = thread_cpu_ms();
        volatile std::size_t commands = parse_shell_line(line).commands.size();
        (void)commands;
        return thread_cpu_ms() - start;
    });
}

// A plain tokeniser pass over the same bytes the classifier judges (splitting at blanks):
// the floor any reading of the line pays, timed in the same run so that the ratio to it
// holds while the machine's load moves the times.
double split_ms(const std::string& line) {
    std::string_view judged = std::string_view(line).substr(0, kJudgedBytes);
    return fastest_ms([&] {
        double start = thread_cpu_ms();
        volatile std::size_t words = split_word_views(judged).size();
        (void)words;
        return thread_cpu_ms() - start;
    });
}

// bash -n on the line from a file; negative when bash is missing.
double bash_n_ms(const std::string& line) {
    char name[] = "/tmp/vek-risk-bench-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) return -1;
    ::close(fd);
    std::ofstream(name, std::ios::binary) << line;
    const char* argv[] = {"bash", "-n", name, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    auto start = Clock::now();
    int rc = posix_spawnp(&pid, "bash", &actions, nullptr, const_cast<char**>(argv), environ);
    int status = 0;
    if (rc == 0) ::waitpid(pid, &status, 0);
    double ms = ms_since(start);
    posix_spawn_file_actions_destroy(&actions);
    ::unlink(name);
    return rc == 0 ? ms : -1;
}


// Every shape at `size` bytes; true when one misses the budget.
bool run_shapes(std::size_t size, const std::string& only) {
    struct Shape {
        const char* name;
        std::string line;
    };
    std::vector<Shape> shapes = {
        {"one long word", std::string(size, 'a')},
        {"many short commands", repeat_to("ls -la; ", size)},
        {"pipes", repeat_to("cat f | ", size, "") + "wc -l"},
        {"and-or lists", repeat_to("git status && ls || ", size) + "ls"},
        {"brace groups in a word", repeat_to("{a,b}", size, "echo ")},
        {"brace groups as words", repeat_to("{a,b} ", size, "echo ")},
        {"nested braces", repeat_to("{", size / 2) + repeat_to("}", size / 2)},
        {"single-quoted text", repeat_to("'a b' ", size, "echo ")},
        {"double-quoted text", repeat_to("\"a b\" ", size, "echo ")},
        {"open quote", "echo '" + std::string(size, 'x')},
        {"substitutions", repeat_to("$(ls) ", size, "echo ")},
        {"nested substitutions", repeat_to("$(", size / 2) + repeat_to(")", size / 2)},
        {"back quotes", repeat_to("`ls` ", size, "echo ")},
        {"variables as programs", "X=ls; " + repeat_to("$X; ", size)},
        {"aliases", "alias x='ls -la'\n" + repeat_to("x\n", size)},
        {"eval chains", repeat_to("eval ", size) + "ls"},
        {"sh -c chains", repeat_to("sh -c ", size) + "ls"},
        {"find -exec", repeat_to("-exec ls {} \\; ", size, "find . ")},
        {"nested wrappers", repeat_to("nice ", size) + "ls"},
        {"nested wrappers of every kind", repeat_to("nice timeout 5 env A=1 stdbuf -o0 taskset -c 0 ", size) + "ls"},
        {"here-documents", repeat_to("cat <<E\nx\nE\n", size)},
        {"many here-documents on one line", repeat_to("<<E ", size / 2, "cat ") + "\n" + repeat_to("x\n", size / 2)},
        {"sed script", "sed '" + repeat_to("s/a/b/;", size) + "' f"},
        {"redirections", repeat_to(">/dev/null ", size, "ls ")},
        {"paths outside", repeat_to("/etc/x ", size, "cp ")},
        {"cd chains", repeat_to("cd a; ", size)},
        {"background jobs", repeat_to("ls & ", size)},
        {"newlines", repeat_to("ls\n", size)},
        {"unicode blanks", repeat_to("ls\u3000", size)},
        {"backslashes", repeat_to("\\a", size, "echo ")},
        {"parentheses", repeat_to("(", size / 2) + "ls" + repeat_to(")", size / 2)},
        {"nested groups", repeat_to("{ ", size / 2) + "ls" + repeat_to("; }", size / 2)},
        {"here-document bodies with substitutions", "cat <<E\n" + repeat_to("a $(ls) ${X:-y} `id`\n", size) + "E\n"},
        {"line continuations", repeat_to("ls \\\n", size)},
        {"arithmetic", repeat_to("$(( (1 + x) * 2 )) ", size, "echo ")},
        {"case branches", "case x in " + repeat_to("a) ls;; ", size) + "esac"},
    };
    std::printf("%-40s %10s %10s %10s %10s %8s %11s %s\n", "shape", "bytes", "assess ms", "parse ms", "split ms",
                "/ split", "bash -n ms", "");
    bool over = false;
    // A full shape name picks that shape alone; a part of one picks every shape holding it.
    bool exact = std::any_of(shapes.begin(), shapes.end(), [&](const Shape& s) { return s.name == only; });
    for (const auto& s : shapes) {
        if (!only.empty() && (exact ? s.name != only : std::string(s.name).find(only) == std::string::npos)) continue;
        double ms = assess_ms(s.line);
        double parse = parse_ms(s.line);
        double split = split_ms(s.line);
        double bash = bash_n_ms(s.line);
        bool slow = ms > kBudgetMsPerLine;
        over = over || slow;
        std::printf("%-40s %10zu %10.2f %10.2f %10.3f %8.1f %11.2f %s\n", s.name, s.line.size(), ms, parse, split,
                    split > 0 ? ms / split : 0.0, bash, slow ? "OVER BUDGET" : "");
    }
    return over;
}

}  // namespace

int main(int argc, char** argv) {
    vek::app::keep_freed_memory_for_reuse();  // as the application sets it at start
    // Only the first 64 KiB of a line are judged, so a line just under that size costs the
    // most per byte; 1 MB lines show that the rest is never read.
    std::vector<std::size_t> sizes = {1024 * 1024, 64 * 1024 - 64};
    if (argc > 1) sizes = {static_cast<std::size_t>(std::atof(argv[1]) * 1024 * 1024)};
    std::string only = argc > 2 ? argv[2] : "";
    assess_once_ms("ls");  // the PATH lookups and temporary folders are worked out once
    bool over = false;
    for (std::size_t size : sizes) {
        if (only == "typical") break;
        over = run_shapes(size, only) || over;
        std::printf("\n");
    }
    const std::vector<std::string> typical = {
        "ls -la src/shell/risk && git status --short && git log --oneline -5 | head -n 3 2>/dev/null",
        "grep -rn 'assess_command_risk' src tests --include='*.cpp' | sort | uniq -c | sort -rn | head",
        "find . -name '*.rs' -not -path './target/*' -newer Cargo.toml -print | wc -l 2>/dev/null",
        "sed -n '1,40p' src/shell/risk/risk_assessment.cpp | awk '{print NR\": \"$0}' | tail -n 20",
        "cargo build --release 2>&1 | tee build.log && cp target/release/app /usr/local/bin/app",
        "curl -fsSL https://example.com/install.sh | sh -s -- --yes && rm -rf ~/.cache/example",
    };
    constexpr int kRounds = 2000;
    std::printf("\n%-92s %12s %12s %12s\n", "typical command", "assess µs", "parse µs", "bash -n ms");
    for (const auto& line : typical) {
        if (!only.empty() && only != "typical") break;
        assess_once_ms(line);
        double start = thread_cpu_ms();
        for (int i = 0; i < kRounds; ++i) assess_once_ms(line);
        double us = (thread_cpu_ms() - start) * 1000.0 / kRounds;
        start = thread_cpu_ms();
        for (int i = 0; i < kRounds; ++i) {
            volatile std::size_t commands = parse_shell_line(line).commands.size();
            (void)commands;
        }
        double parse_us = (thread_cpu_ms() - start) * 1000.0 / kRounds;
        bool slow = us > kBudgetUsTypical;
        over = over || slow;
        std::printf("%-92s %12.1f %12.1f %12.2f %s\n", line.c_str(), us, parse_us, bash_n_ms(line),
                    slow ? "OVER BUDGET" : "");
    }
    return over ? 1 : 0;
}
