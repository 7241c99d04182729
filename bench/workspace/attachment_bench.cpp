// A 32 MiB attachment uploaded as the interface does it: 256 KiB pieces as base64 through
// attachment_put (four at a time), then attachment_commit with the SHA-256 digest, all
// through the real command table; side by side with `sha256sum` plus `cp` of the same file.
// Prints the best and median wall time of each over several runs. Not run in CI.
// Usage: bench_attachment [runs, default 7]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "core/base64.h"
#include "core/digest.h"
#include "ipc/call.h"

using namespace vek;
using Clock = std::chrono::steady_clock;

namespace {

// 33,554,432 / 262,144 gives exactly 128 pieces, sent in 32 groups of four. The closing printout
// names x128 as fixed text, so a change here must be made there too.
constexpr std::size_t kSize = 33'554'432;
constexpr std::size_t kPiece = 256 * 1024;
constexpr std::size_t kParallel = 4;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Blocks its thread until the surface answers, so pieces travel side by side only because
// upload_once gives each one its own thread.
ipc::Answer invoke(const CommandSurface& surface, const std::string& name, Json args) {
    ipc::Call call;
    call.name = name;
    call.args = std::move(args);
    call.label = "main";
    return surface.invoke_blocking(std::move(call));
}

// The interface encodes every piece before sending it; that is its cost, not ours.
std::vector<std::string> encode_pieces(const std::string& data) {
    std::vector<std::string> pieces;
    for (std::size_t off = 0; off < data.size(); off += kPiece) {
        pieces.push_back(base64_encode(std::string_view(data).substr(off, kPiece)));
    }
    return pieces;
}

// Times the puts and the commit together. The run number goes into the upload id, so pieces of
// different runs aren't sent under the same one.
double upload_once(const CommandSurface& surface, const std::vector<std::string>& pieces, const std::string& digest,
                   int run) {
    std::string id = "bench-" + std::to_string(run);
    auto start = Clock::now();
    for (std::size_t first = 0; first < pieces.size(); first += kParallel) {
        std::vector<std::future<ipc::Answer>> batch;
        for (std::size_t i = first; i < std::min(first + kParallel, pieces.size()); ++i) {
            // launch::async forces a thread; the default policy may defer the work to get() and so
            // send the pieces one by one. i is copied because the loop changes it, while the
            // references hold because the group is waited for below.
            batch.push_back(std::async(std::launch::async, [&, i] {
                // The offset counts decoded bytes, not base64 characters: piece 5 starts at
                // 1,310,720.
                return invoke(surface, "attachment_put",
                              {{"uploadId", id}, {"offset", i * kPiece}, {"dataB64", pieces[i]}});
            }));
        }
        for (auto& f : batch) {
            auto a = f.get();
            if (a.is_error()) {
                std::fprintf(stderr, "put failed: %s\n", a.body().c_str());
                std::exit(1);
            }
        }
    }
    auto done = invoke(surface, "attachment_commit",
                       {{"uploadId", id}, {"filename", "bench.bin"}, {"total", kSize}, {"sha256", digest}});
    double took = seconds_since(start);
    // The lack of an error isn't enough: the run counts only if the answer also shows an empty
    // list of missing pieces. The test looks for this exact text, with no space after the colon.
    if (done.is_error() || done.body().find("\"missing\":[]") == std::string::npos) {
        std::fprintf(stderr, "commit failed: %s\n", done.body().c_str());
        std::exit(1);
    }
    return took;
}

double peer_once(const std::string& source, const std::string& target) {
    std::string command = "sha256sum '" + source + "' > /dev/null && cp '" + source + "' '" + target + "'";
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::exit(1);
    return seconds_since(start);
}

struct Stats {
    double best;
    double median;
};

// Takes a copy, so sorting leaves the caller's order alone, and needs at least one value. With 7
// runs the median is index 3, the fourth value; an even count takes the upper of the two middle
// ones.
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    std::string home = "/tmp/vek-bench-attach-XXXXXX";
    home = ::mkdtemp(home.data());
    ::setenv("HOME", home.c_str(), 1);

    std::string data(kSize, '\0');
    // A fixed start gives the same bytes on every launch. It must not be zero, since these shifts
    // and XORs would then yield only zeros.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& c : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    std::string source = home + "/source.bin";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before peer_once reads it.
    std::ofstream(source, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    std::string digest = sha256_hex(data);
    auto pieces = encode_pieces(data);
    auto surface = make_command_surface();

    std::vector<double> ours;
    std::vector<double> peer;
    for (int run = 0; run < runs; ++run) {
        // Alternate, so the machine's load weighs on both alike.
        ours.push_back(upload_once(*surface, pieces, digest, run));
        peer.push_back(peer_once(source, home + "/copy.bin"));
    }
    auto o = stats(ours);
    auto p = stats(peer);
    std::printf("32 MiB in %zu pieces of 256 KiB, %d runs\n", pieces.size(), runs);
    std::printf("%-36s best %7.1f ms  median %7.1f ms\n", "attachment_put x128 + commit", o.best * 1e3, o.median * 1e3);
    std::printf("%-36s best %7.1f ms  median %7.1f ms\n", "sha256sum + cp", p.best * 1e3, p.median * 1e3);
    std::printf("ratio (median) %.2fx, (best) %.2fx; goal <= 1.5x\n", o.median / p.median, o.best / p.best);
    std::system(("rm -rf '" + home + "'").c_str());
    return 0;
}
