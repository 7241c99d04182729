// The model relay (model_fetch_start / model_fetch_read through the command surface, as the
// window calls them) against `curl -N` reading the same loopback server, in alternating blocks
// of one run so that the machine's load weighs on both alike:
//   - latency: small SSE events stamped with their send time, paced so that nothing queues;
//     each receiver stamps receipt (after model_fetch_read answered / after read() on curl's
//     stdout pipe returned) and the difference is the event's latency;
//   - throughput: one long body, from the request's arrival at the server to the last byte.
//   build/bench/net/bench_net_relay [--events N] [--blocks N] [--gap-us N] [--bulk-mb N]
//                                   [--bulk-runs N] [--json FILE] [--dump PREFIX]
// Prints a table and JSON; exits 1 when a goal is missed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "app/secrets/secret_store.h"
#include "core/files.h"
#include "core/json.h"
#include "stamp_server.h"

// Drives two receivers of the same requests through one interface: run_events and run_bulk read a
// Stream until it reports the end, and cannot tell which kind they hold. main first starts the
// server, then builds the command surface on its address, then runs a warm-up, the event blocks
// and the bulk runs. Streams run strictly one after another, because the server remembers only its
// latest request time. Send and receipt times both come from mono_ns in this process, so they can
// be subtracted directly. Lost events or bytes end the program through die instead of entering the
// figures.
extern char** environ;

using namespace vek;
using vek::bench::mono_ns;

namespace {

constexpr const char* kGateway = "bench";
constexpr const char* kKey = "bench-key-0123456789";
// The capacity asked for curl's pipe. The result of the fcntl call is not checked, so if the
// kernel refuses, the run goes on with the capacity the pipe already had.
constexpr std::size_t kPipeBytes = 1 << 20;
// As large as the requested pipe capacity, so one read can empty a full pipe.
constexpr std::size_t kReadBytes = 1 << 20;
// The two goals compare differently: the added p99 must stay strictly below its limit, while a
// throughput ratio exactly on its limit passes.
constexpr double kGoalAddedP99Ms = 1.0;
constexpr double kGoalThroughputRatio = 0.5;

// The event count is per receiver and is spread over the blocks: the defaults give 20000 / 10 =
// 2000 events a block, which at 500 µs apart take about one second.
struct Options {
    int events = 20000;
    int blocks = 10;
    int gap_us = 500;
    int bulk_mb = 200;
    int bulk_runs = 3;
    std::string json_file;
    std::string dump_prefix;  // when set: <prefix>relay.txt and <prefix>curl.txt, one latency (ns) a line
};

// Exit code 2 keeps a run that could not be measured apart from code 1, a finished run that missed
// a goal.
[[noreturn]] void die(const std::string& what) {
    std::cerr << "bench_net_relay: " << what << "\n";
    std::exit(2);
}

// A byte stream from one of the two receivers; nullopt at the end of the body.
class Stream {
public:
    virtual ~Stream() = default;
    // Blocks until bytes arrive. Pieces follow the transport, not the events: one may hold several
    // events or only part of one. Do not call it again after nullopt, since CurlStream has reaped
    // its child by then.
    virtual std::optional<std::string> next() = 0;
};

// The relay as the window drives it: a start under the gateway route, then reads until 0x01.
class RelayStream : public Stream {
public:
    // Returns only once the start call has answered, so a constructed stream already has its
    // status 200. The surface is held by reference and must outlive the stream.
    RelayStream(const CommandSurface& surface, std::string id, const std::string& url)
        : surface_(surface), id_(std::move(id)) {
        Json meta = {{"id", id_},
                     {"url", url},
                     {"method", "GET"},
                     {"headers", Json::array({Json::array({"accept", "text/event-stream"})})},
                     {"gateway", kGateway}};
        ipc::Call c;
        c.name = "model_fetch_start";
        c.headers["x-va-fetch"] = meta.dump();
        c.body = ipc::Bytes{};
        auto head = surface_.invoke_blocking(std::move(c));
        // A missing status reads as 0 and so fails like any other value than 200.
        if (head.is_error() || head.as_json().value("status", 0) != 200) die("model_fetch_start: " + head.body());
    }
    std::optional<std::string> next() override {
        ipc::Call c;
        c.name = "model_fetch_read";
        c.args = {{"id", id_}};
        auto a = surface_.invoke_blocking(std::move(c));
        // Every valid answer holds at least one byte, because the last byte is a marker and not
        // part of the body.
        if (a.kind() != ipc::Answer::Kind::Bytes || a.body().empty()) die("model_fetch_read: " + a.body());
        // The marker alone, with value 0x01, is the end. Otherwise the last byte is cut off, so a
        // five-byte answer yields four bytes of body. A single byte of another value yields an
        // empty chunk, which is not the end: callers must test the optional and not the string's
        // size.
        if (a.body() == "\x01") return std::nullopt;
        std::string chunk = a.body();
        chunk.pop_back();
        return chunk;
    }

private:
    const CommandSurface& surface_;
    std::string id_;
};

// `curl -N` writing the body to a pipe this process reads, as a streaming consumer would.
class CurlStream : public Stream {
public:
    explicit CurlStream(const std::string& url) : buf_(kReadBytes) {
        int p[2];
        // Close-on-exec keeps both pipe ends out of spawned programs; the dup2 action below gives
        // curl a copy on stdout without that flag.
        if (::pipe2(p, O_CLOEXEC) != 0) die("pipe2");
        UniqueFd read_end(p[0]);
        // Must be closed in this process when the constructor returns. While a write end stays
        // open here, read() would never report the end of the body after curl exits.
        UniqueFd write_end(p[1]);
        ::fcntl(read_end.get(), F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, write_end.get(), STDOUT_FILENO);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t all;
        sigset_t none;
        // A spawned child inherits ignored signals and the signal mask, so both are reset to give
        // curl default behaviour whatever this process or its libraries have set.
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        // Group 0 makes the child the leader of a new process group whose id equals its pid; the
        // destructor relies on this when it signals -pid_.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
        // -q has to come first to keep curl from reading its config file. --noproxy with * rules
        // out a proxy, and -N turns off curl's output buffering, which would otherwise add to the
        // latency.
        std::vector<std::string> args = {"curl", "-q", "-sS", "-N", "--noproxy", "*", "-H", "Accept: text/event-stream",
                                         url};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must not change or go away before
        // the spawn call.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawnp returns the error number itself, which is why rc and not errno goes to
        // strerror.
        int rc = ::posix_spawnp(&pid_, "curl", &fa, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) die(std::string("spawning curl: ") + std::strerror(rc));
        out_ = std::move(read_end);
    }
    ~CurlStream() override {
        // Positive only while the child has not been reaped. This covers a stream dropped before
        // its end; after a full read reap() has set -1 and nothing is signalled.
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            reap();
        }
    }
    std::optional<std::string> next() override {
        for (;;) {
            ssize_t n = ::read(out_.get(), buf_.data(), buf_.size());
            if (n > 0) return std::string(buf_.data(), static_cast<std::size_t>(n));
            if (n < 0 && errno == EINTR) continue;
            // Zero from read() means curl closed its output. The exit status then tells a complete
            // body from a broken transfer, which looks the same on the pipe.
            int status = reap();
            if (n < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die("curl failed");
            return std::nullopt;
        }
    }

private:
    int reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Marks the child as gone, so that the destructor neither signals nor waits for a pid the
        // system may have given to another process.
        pid_ = -1;
        return status;
    }
    pid_t pid_ = -1;
    UniqueFd out_;
    std::vector<char> buf_;
};

// Takes its own copy to sort, so the caller's values keep their order of arrival. Input is in
// nanoseconds, the result in milliseconds, and an empty list gives 0.
double percentile_ms(std::vector<std::int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // The rank is a zero-based index rounded down: for 2000 values p50 picks index 1000. p100
    // would give 2000, one past the end, and is held to 1999.
    auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size()));
    return static_cast<double>(v[std::min(rank, v.size() - 1)]) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // With an even count this is the upper of the two middle values: ten blocks give index 5, the
    // sixth smallest.
    return v.empty() ? 0 : v[v.size() / 2];
}

// Cuts the received bytes into events and records each one's latency at the chunk's receipt.
struct EventClock {
    // Bytes after the last complete event, kept until a later chunk completes them.
    std::string pending;
    std::vector<std::int64_t> latencies_ns;
    std::vector<double> block_p99_ms;  // one per block: a rare stall of the machine stays in its block
    std::size_t reads = 0;

    // All events completed by one chunk share its receipt time. If a chunk holds event A and half
    // of B, and the next one the rest of B, A is timed at the first receipt and B at the second.
    void take(const std::string& chunk, std::int64_t received) {
        ++reads;
        pending += chunk;
        std::size_t from = 0;
        for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n", from)) {
            // The view points into pending, so nothing may be erased until the loop is done.
            auto sent = bench::event_sent_ns(std::string_view(pending).substr(from, end - from));
            if (sent < 0) die("an event without its send time");
            latencies_ns.push_back(received - sent);
            from = end + 2;
        }
        // Drops the finished events in one go; with no complete event, from is still 0 and
        // everything stays.
        pending.erase(0, from);
    }
};

// One block of events through a stream; latencies appended to `clock`.
void run_events(Stream& s, EventClock& clock, int expected) {
    // The clock gathers all blocks of one receiver, so this mark is what separates the new block's
    // events from earlier ones.
    std::size_t before = clock.latencies_ns.size();
    while (auto chunk = s.next()) clock.take(*chunk, mono_ns());
    // Catches surplus events as well as missing ones.
    if (clock.latencies_ns.size() - before != static_cast<std::size_t>(expected)) die("events lost");
    std::vector<std::int64_t> block(clock.latencies_ns.begin() + static_cast<std::ptrdiff_t>(before),
                                    clock.latencies_ns.end());
    clock.block_p99_ms.push_back(percentile_ms(std::move(block), 99));
}

struct BulkRun {
    double mbps = 0;
    std::size_t reads = 0;
};

// MB/s from the request's arrival at the server to the last byte of the body.
BulkRun run_bulk(Stream& s, const bench::StampServer& server, std::uint64_t expected) {
    BulkRun run;
    std::uint64_t got = 0;
    std::int64_t last = 0;
    while (auto chunk = s.next()) {
        got += chunk->size();
        ++run.reads;
        // Stamped after each chunk, not after the loop, so that the final call, which for curl
        // waits for the process to exit, is not counted.
        last = mono_ns();
    }
    if (got != expected) die("bulk body: " + std::to_string(got) + " of " + std::to_string(expected) + " bytes");
    // Decimal megabytes over seconds: 200000000 bytes in 250000000 ns are 200 / 0.25 = 800 MB/s.
    run.mbps = static_cast<double>(expected) / 1e6 / (static_cast<double>(last - server.last_request_ns()) / 1e9);
    return run;
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i past the value it returns, so the loop does not take that value for an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value for " + a);
            return argv[++i];
        };
        if (a == "--events") o.events = std::stoi(value());
        else if (a == "--blocks") o.blocks = std::stoi(value());
        else if (a == "--gap-us") o.gap_us = std::stoi(value());
        else if (a == "--bulk-mb") o.bulk_mb = std::stoi(value());
        else if (a == "--bulk-runs") o.bulk_runs = std::stoi(value());
        else if (a == "--json") o.json_file = value();
        else if (a == "--dump") o.dump_prefix = value();
        else die("unknown option " + a);
    }
    // Together these guarantee at least one event in each block.
    if (o.blocks < 1 || o.events < o.blocks) die("need events >= blocks >= 1");
    return o;
}

// A private data folder for the secret store's file fallback, no proxy anywhere, and the
// gateway route "bench" over the server with a key, as the relay tests set it up.
std::unique_ptr<CommandSurface> relay_surface(const bench::StampServer& server, std::string& data_dir) {
    // mkdtemp overwrites the X's in place, so this must be a writable array. The resulting path
    // goes out through data_dir, and main removes the folder after the runs.
    char tmpl[] = "/tmp/vek-relay-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) die("mkdtemp");
    data_dir = tmpl;
    ::setenv("XDG_DATA_HOME", tmpl, 1);
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::unsetenv(v);
    }
    app::secrets_switch_to_file_store();
    auto surface = make_command_surface();
    auto call = [&](const std::string& name, Json args) {
        ipc::Call c;
        c.name = name;
        c.args = std::move(args);
        auto a = surface->invoke_blocking(std::move(c));
        if (a.is_error()) die(name + ": " + a.body());
    };
    // The route's base is the server's own address, so the server must already have its port.
    Json route = {{"id", kGateway}, {"bases", Json::array({server.url("/")})}, {"proxy", {{"mode", "direct"}}}};
    call("gateway_sync", {{"routes", Json::array({route})}});
    call("gateway_key_set", {{"id", kGateway}, {"key", kKey}});
    return surface;
}

Json latency_json(const EventClock& c) {
    const auto& v = c.latencies_ns;
    // Comparing reads with events shows how often several events arrived in one piece.
    return {{"events", v.size()},
            {"reads", c.reads},
            {"block_p99_ms", c.block_p99_ms},
            {"median_block_p99_ms", median(c.block_p99_ms)},
            {"p50_ms", percentile_ms(v, 50)},
            {"p90_ms", percentile_ms(v, 90)},
            {"p99_ms", percentile_ms(v, 99)},
            {"p999_ms", percentile_ms(v, 99.9)},
            {"max_ms", percentile_ms(v, 100)}};
}

}  // namespace

int main(int argc, char** argv) {
    Options opt = parse_options(argc, argv);
    bench::StampServer server;
    std::string data_dir;
    auto surface = relay_surface(server, data_dir);
    int request_no = 0;
    auto relay = [&](const std::string& url) {
        // A fresh number gives each request its own id.
        return std::make_unique<RelayStream>(*surface, "mf-bench-" + std::to_string(++request_no), url);
    };
    auto curl = [&](const std::string& url) { return std::make_unique<CurlStream>(url); };

    // Events, alternating which side goes first; a short block of each first warms both up.
    int per_block = opt.events / opt.blocks;
    auto events_url = [&](int count) {
        return server.url("/events?count=" + std::to_string(count) + "&gap_us=" + std::to_string(opt.gap_us) +
                          "&lead_ms=50");
    };
    {
        EventClock warm;
        // The temporary stream lives until the end of this statement, so the relay request is
        // finished before curl's begins.
        run_events(*relay(events_url(200)), warm, 200);
        run_events(*curl(events_url(200)), warm, 200);
    }
    EventClock relay_clock;
    EventClock curl_clock;
    for (int b = 0; b < opt.blocks; ++b) {
        bool relay_first = b % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            // In block 0 side 0 is the relay and side 1 curl; in block 1 both comparisons flip and
            // curl goes first.
            if ((side == 0) == relay_first) run_events(*relay(events_url(per_block)), relay_clock, per_block);
            else run_events(*curl(events_url(per_block)), curl_clock, per_block);
        }
        std::cerr << "events block " << b + 1 << "/" << opt.blocks << "\n";
    }

    // Throughput of one long body, alternating as well.
    std::uint64_t bulk_bytes = static_cast<std::uint64_t>(opt.bulk_mb) * 1000 * 1000;
    std::string bulk_url = server.url("/bulk?bytes=" + std::to_string(bulk_bytes));
    std::vector<double> relay_mbps;
    std::vector<double> curl_mbps;
    std::size_t relay_bulk_reads = 0;
    std::size_t curl_bulk_reads = 0;
    for (int r = 0; r < opt.bulk_runs; ++r) {
        for (int side = 0; side < 2; ++side) {
            // The same alternation as for the events, with even runs starting on the relay.
            if ((side == 0) == (r % 2 == 0)) {
                auto run = run_bulk(*relay(bulk_url), server, bulk_bytes);
                relay_mbps.push_back(run.mbps);
                relay_bulk_reads += run.reads;
            } else {
                auto run = run_bulk(*curl(bulk_url), server, bulk_bytes);
                curl_mbps.push_back(run.mbps);
                curl_bulk_reads += run.reads;
            }
        }
        std::cerr << "bulk run " << r + 1 << "/" << opt.bulk_runs << "\n";
    }
    std::error_code ec;
    // The error_code overload does not throw on a filesystem error, so a failed cleanup does not
    // cost the results.
    std::filesystem::remove_all(data_dir, ec);
    if (!opt.dump_prefix.empty()) {
        for (const auto& [name, clock] : {std::pair{"relay", &relay_clock}, std::pair{"curl", &curl_clock}}) {
            std::ofstream f(opt.dump_prefix + name + ".txt");
            // Written in order of arrival, since the percentiles sort copies.
            for (auto ns : clock->latencies_ns) f << ns << "\n";
        }
    }

    double added_p50 = percentile_ms(relay_clock.latencies_ns, 50) - percentile_ms(curl_clock.latencies_ns, 50);
    // A difference of two percentiles, not a percentile of paired differences: 0.9 ms against 0.3
    // ms gives 0.6 ms and meets the goal. It is negative when the relay is faster.
    double added_p99 = percentile_ms(relay_clock.latencies_ns, 99) - percentile_ms(curl_clock.latencies_ns, 99);
    double ratio = median(relay_mbps) / median(curl_mbps);
    bool latency_met = added_p99 < kGoalAddedP99Ms;
    bool throughput_met = ratio >= kGoalThroughputRatio;

    double load[3] = {};
    ::getloadavg(load, 3);
    // Reported only; the exit code depends on the p99 over all events and on the throughput ratio.
    double added_block_p99 = median(relay_clock.block_p99_ms) - median(curl_clock.block_p99_ms);
    Json out = {{"events", {{"relay", latency_json(relay_clock)},
                            {"curl", latency_json(curl_clock)},
                            {"gap_us", opt.gap_us},
                            {"added_median_block_p99_ms", added_block_p99},
                            {"added_p50_ms", added_p50},
                            {"added_p99_ms", added_p99},
                            {"goal_met", latency_met}}},
                {"bulk", {{"bytes", bulk_bytes},
                          {"relay_MBps", relay_mbps},
                          {"curl_MBps", curl_mbps},
                          {"ratio_of_medians", ratio},
                          {"relay_mean_read_bytes", bulk_bytes * opt.bulk_runs / std::max<std::size_t>(relay_bulk_reads, 1)},
                          {"curl_mean_read_bytes", bulk_bytes * opt.bulk_runs / std::max<std::size_t>(curl_bulk_reads, 1)},
                          {"goal_met", throughput_met}}},
                {"loadavg_1m", load[0]}};
    // The table follows on the same output, so a program that wants JSON alone should use --json.
    // Progress goes to stderr.
    std::cout << out.dump(2) << "\n";
    if (!opt.json_file.empty()) std::ofstream(opt.json_file) << out.dump(2) << "\n";

    auto row = [](const char* name, const EventClock& c) {
        const auto& v = c.latencies_ns;
        std::printf("| %-8s | %7.3f | %7.3f | %7.3f | %7.3f | %7.3f | %16.3f |\n", name, percentile_ms(v, 50),
                    percentile_ms(v, 90), percentile_ms(v, 99), percentile_ms(v, 99.9), percentile_ms(v, 100),
                    median(c.block_p99_ms));
    };
    std::printf("\nlatency per event (ms), %d events each, %d µs apart, load average %.1f\n", opt.events, opt.gap_us,
                load[0]);
    std::printf("| receiver |     p50 |     p90 |     p99 |   p99.9 |     max | median block p99 |\n");
    row("curl -N", curl_clock);
    row("relay", relay_clock);
    std::printf("added by the relay: p50 %+.3f ms, p99 %+.3f ms, median block p99 %+.3f ms (goal < %.1f ms at p99: %s)\n",
                added_p50, added_p99, added_block_p99, kGoalAddedP99Ms, latency_met ? "met" : "missed");
    std::printf("\nthroughput of %d MB (MB/s, median of %d): curl -N %.0f, relay %.0f, ratio %.2f (goal >= %.1f: %s)\n",
                opt.bulk_mb, opt.bulk_runs, median(curl_mbps), median(relay_mbps), ratio, kGoalThroughputRatio,
                throughput_met ? "met" : "missed");
    return latency_met && throughput_met ? 0 : 1;
}
