// What the workspace sandbox costs a run: building the Landlock ruleset in the parent (the
// plan's path lookups, the rule descriptors and the kernel calls) and a spawn of `true` that
// restricts itself before exec, side by side with the same spawn unconfined. The sides take
// turns in each round, so the machine's load weighs on all of them alike.
// Run: ninja -C build bench_sandbox && build/bench/shell/bench_sandbox [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "shell/env/child_process.h"
#include "shell/sandbox/run_sandbox.h"
#include "shell/sandbox/sandbox_plan.h"

using namespace vek;
using namespace vek::shell;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDefaultRounds = 500;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_sandbox: %s\n", what.c_str());
    std::exit(2);
}

struct Side {
    const char* name;
    std::function<void()> once;
    std::vector<double> micros;
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void spawn_true(const SandboxRulesetPtr& sandbox) {
    ChildSpec spec;
    spec.program = "/bin/true";
    spec.sandbox = sandbox;
    auto child = spawn_child(spec);
    if (!child) die("spawn failed: " + child.error());
    auto status = wait_child(child->pid);
    if (!status || status->code != 0) die("true failed");
}

SandboxRulesetPtr build(const AuthorizedWorkspace& ws, const SandboxOptions& opts) {
    auto built = sandbox_for_run(ws, opts, RiskLevel::Write);
    if (!built || !*built) die("no ruleset: " + (built ? std::string("not confined") : built.error()));
    return *built;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : kDefaultRounds;
    if (rounds < 1) die("rounds must be positive");
    if (!sandbox_available()) die("the kernel offers no Landlock");
    std::string root = std::filesystem::canonical(std::filesystem::current_path()).string();  // the workspace
    AuthorizedWorkspace ws{root, {root}};
    SandboxOptions workspace_mode;
    SandboxOptions narrowed;
    narrowed.read_scope = std::string(kReadScopeWorkspaceAndSystem);

    std::vector<Side> sides = {
        {"unconfined spawn of true", [] { spawn_true(nullptr); }, {}},
        {"ruleset build (workspace)", [&] { (void)build(ws, workspace_mode); }, {}},
        {"ruleset build (narrowed reads)", [&] { (void)build(ws, narrowed); }, {}},
        {"build + confined spawn of true", [&] { spawn_true(build(ws, workspace_mode)); }, {}},
        {"build (narrowed) + confined spawn", [&] { spawn_true(build(ws, narrowed)); }, {}},
    };
    for (auto& side : sides) side.once();  // warm the caches before timing
    for (int r = 0; r < rounds; ++r) {
        for (auto& side : sides) {
            auto start = Clock::now();
            side.once();
            side.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    std::printf("Landlock ABI %d, %d rounds, microseconds per run\n", landlock_abi(), rounds);
    std::printf("%-36s %10s %10s %10s\n", "side", "median", "p90", "min");
    for (const auto& side : sides) {
        std::printf("%-36s %10.1f %10.1f %10.1f\n", side.name, percentile(side.micros, 0.5),
                    percentile(side.micros, 0.9), percentile(side.micros, 0.0));
    }
    return 0;
}
