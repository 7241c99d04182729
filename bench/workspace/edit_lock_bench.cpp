// The cost of the lock that serialises writers of one folder, per edit: taking and dropping
// FolderWriteLock alone (the in-process lock, the folder's flock and the sweep check), and a
// whole small edit through edit_text_body for scale. Goal: the lock under 50 µs per edit.
// Usage: bench_edit_lock [iterations, default 20000]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "workspace/edit.h"
#include "workspace/folder_write_lock.h"

using namespace vek;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 7;
constexpr double kGoalMicros = 50.0;

double micros_per(Clock::time_point start, int count) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double time_lock(const std::string& folder, int iterations) {
    auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        auto lock = workspace::FolderWriteLock::acquire(folder);
        if (!lock) {
            std::fprintf(stderr, "lock failed: %s\n", lock.error().c_str());
            std::exit(2);
        }
    }
    return micros_per(start, iterations);
}

double time_edits(const std::string& file, int iterations) {
    workspace::EditRequest req;
    req.path = file;
    req.keep_chars = 10;
    req.preview_chars = 10;
    auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        req.old_string = i % 2 == 0 ? "alpha" : "omega";
        req.new_string = i % 2 == 0 ? "omega" : "alpha";
        if (auto r = workspace::edit_text_body(req); !r) {
            std::fprintf(stderr, "edit failed: %s\n", r.error().c_str());
            std::exit(2);
        }
    }
    return micros_per(start, iterations);
}

}  // namespace

int main(int argc, char** argv) {
    int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    std::string tmpl = std::filesystem::current_path() / "edit-lock-bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return 2;
    const std::string file = tmpl + "/file.txt";
    std::ofstream(file) << "first line\nalpha\nlast line\n";
    // A folder of ordinary size, so the sweep's listing has something to read.
    for (int i = 0; i < 200; ++i) std::ofstream(tmpl + "/other-" + std::to_string(i) + ".txt") << i;

    std::vector<double> lock_us, edit_us;
    for (int round = 0; round < kRounds; ++round) {
        lock_us.push_back(time_lock(tmpl, iterations));
        edit_us.push_back(time_edits(file, std::max(1, iterations / 20)));
    }
    std::filesystem::remove_all(tmpl);
    double lock = median(lock_us);
    std::printf("{\"lock_us_median\": %.2f, \"lock_us_best\": %.2f, \"edit_us_median\": %.1f, \"goal_us\": %.0f}\n",
                lock, *std::min_element(lock_us.begin(), lock_us.end()), median(edit_us), kGoalMicros);
    std::printf("folder write lock: %.2f µs per edit (goal < %.0f µs: %s); whole edit with fsync: %.1f µs\n", lock,
                kGoalMicros, lock < kGoalMicros ? "met" : "missed", median(edit_us));
    return lock < kGoalMicros ? 0 : 1;
}
