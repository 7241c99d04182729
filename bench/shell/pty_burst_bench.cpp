// A burst of concurrent terminal tasks through the command surface, as an agent that fans out
// hundreds of runs makes it: the peak number of threads of the process while they run, and
// the resident memory before, at the peak and once every run has ended and things went quiet.
// Run: ninja -C build bench_pty_burst && build/bench/shell/bench_pty_burst [runs] [seconds each]
// 600 runs of 5 s with the shared PTY threads: peak 12 threads (0.02 per run; 2,407 with four
// threads per run), resident 164 MB at the peak, 66 MB once quiet (bench/README.md).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "app/command_registry.h"
#include "core/app_host.h"
#include "core/heap_release.h"
#include "core/json.h"
#include "ipc/call.h"
#include "shell/env/process_lifetime.h"

using namespace vek;
using Clock = std::chrono::steady_clock;

namespace {

// An application host that counts the tasks that ended and drops every other event.
class CountingHost : public AppHost {
public:
    void emit(std::string_view event, const Json&) override {
        if (event == "shell-task-exit") ++exited;
    }
    std::atomic<int> exited{0};
};

long status_field(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 600;
    int seconds = argc > 2 ? std::atoi(argv[2]) : 3;
    shell::end_child_trees_with_application();
    auto host = std::make_shared<CountingHost>();
    auto surface = make_command_surface();
    std::string ws = std::getenv("HOME");
    long rss_before = status_field("VmRSS");

    auto started = Clock::now();
    for (int i = 0; i < runs; ++i) {
        std::string id = "burst-" + std::to_string(i);
        // Output on the way, then a quiet wait: every run holds its terminal for the whole burst.
        Json args = {{"runId", id}, {"command", "seq 1 200; sleep " + std::to_string(seconds)}, {"workspace", ws},
                     {"approvedRisk", "critical"}};
        ipc::Call call;
        call.name = "shell_task_spawn";
        call.args = args;
        call.host = host;
        call.label = "main";
        auto answer = surface->invoke_blocking(std::move(call));
        if (answer.is_error()) {
            std::fprintf(stderr, "run %d: %s\n", i, answer.body().c_str());
            return 1;
        }
    }
    double spawned_s = std::chrono::duration<double>(Clock::now() - started).count();
    long peak_threads = 0;
    long peak_rss = 0;
    while (host->exited < runs) {
        peak_threads = std::max(peak_threads, status_field("Threads"));
        peak_rss = std::max(peak_rss, status_field("VmRSS"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    double burst_s = std::chrono::duration<double>(Clock::now() - started).count();
    long rss_ended = status_field("VmRSS");
    // Quiet: the release after the last run has had its moment (a trim of a large heap on a
    // busy machine takes a while of its own).
    auto quiet_by = Clock::now() + std::chrono::seconds(30);
    while (heap_releases_done() == 0 && Clock::now() < quiet_by) std::this_thread::sleep_for(kHeapReleaseQuiet);
    std::this_thread::sleep_for(kHeapReleaseQuiet * 2);
    std::printf("runs %d  started in %.1f s  burst %.1f s\n", runs, spawned_s, burst_s);
    std::printf("threads: peak %ld (%.2f per run), after %ld\n", peak_threads,
                static_cast<double>(peak_threads) / runs, status_field("Threads"));
    std::printf("resident MB: before %.0f  peak %.0f  at the last exit %.0f  quiet after %.0f  (releases %u)\n",
                rss_before / 1024.0, peak_rss / 1024.0, rss_ended / 1024.0, status_field("VmRSS") / 1024.0,
                heap_releases_done());
    std::fflush(stdout);
    std::_Exit(0);
}
