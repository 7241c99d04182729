// Throughput of terminal output, side by side on the same file of mixed text and SGR colour
// sequences: a bare forkpty reader that only drains, a PTY session started directly, a user
// terminal opened and driven through the terminal commands, a terminal-mode run_shell through
// the command surface, and a tmux pane. The modes take turns in each round, so the machine's
// load weighs on all of them alike. The terminal core alone is timed too.
// Run: ninja -C build bench_terminal && build/bench/shell/bench_terminal [megabytes] [rounds] [mode…]
#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <pty.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/command_registry.h"
#include "core/app_host.h"
#include "core/json.h"
#include "ipc/call.h"
#include "shell/env/child_process.h"
#include "shell/pty/pty_commands.h"
#include "shell/pty/pty_session.h"
#include "shell/terminal/terminal.h"

using namespace vek;
using namespace vek::shell;
using Clock = std::chrono::steady_clock;

namespace {

// The core, bare, session, user and tmux modes all get this grid, so a line wraps and scrolls at
// the same points in each. run_shell is not passed a size.
constexpr std::uint16_t kRows = 40;
constexpr std::uint16_t kCols = 120;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_terminal: %s\n", what.c_str());
    std::exit(2);
}

// Builds the test data from a fixed seed, and takes remainders of the raw mt19937 values, so every
// run of the benchmark gets the same bytes for the same size.
std::string make_output(std::size_t bytes) {
    std::mt19937 rng(42);
    const char* words[] = {"build", "src/shell/pty/pty_session.cpp", "warning:", "ok", "42", "héllo", "日本語", "test",
                           "PASSED", "[==========]", "error", "linking", "CXX", "object"};
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        // A line has 3 to 16 words. Before each word, four of the eight cases write an escape
        // sequence (basic colour 31 to 37, 256-colour, bold with true colour, or reset) and the
        // other four write none.
        int words_in_line = 3 + static_cast<int>(rng() % 14);
        for (int w = 0; w < words_in_line; ++w) {
            switch (rng() % 8) {
            case 0: out += "\x1b[" + std::to_string(31 + rng() % 7) + "m"; break;
            case 1: out += "\x1b[38;5;" + std::to_string(rng() % 256) + "m"; break;
            case 2: out += "\x1b[1;38;2;" + std::to_string(rng() % 256) + ";10;200m"; break;
            case 3: out += "\x1b[0m"; break;
            default: break;
            }
            out += words[rng() % (sizeof words / sizeof *words)];
            out += ' ';
        }
        out += "\x1b[0m\r\n";
    }
    // The loop stops only after a whole line, so it can overshoot. The cut makes the size exact,
    // which the MB/s figures divide by, and may end the data in the middle of a line or sequence.
    out.resize(bytes);
    return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User plus system time of all threads of this process. Children such as cat, the shell or the
// tmux server are not included, so a difference of two readings shows only the work done on our
// side.
double process_cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The zero defaults carry meaning in main: a wall time of 0 drops the sample, and a CPU time of 0
// is left out of the CPU column.
struct Sample {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds of this process's CPU (all threads)
};

// Counts what reaches the window: every "pty-data" byte and the exit events.
class CountingHost : public AppHost {
public:
    // Keeps the newest seq of each run rather than a sum, so a later event overwrites the earlier
    // one. The payload of a pty-data event must carry both runId and seq. The lock lets events
    // come from other threads while main calls last_seq.
    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mu_);
        if (event == "pty-data") last_seq_[payload["runId"].get<std::string>()] = payload["seq"].get<std::uint64_t>();
        if (event == "shell-task-exit") ++exits_;
    }
    std::uint64_t last_seq(const std::string& run_id) {
        std::lock_guard lock(mu_);
        // An unknown run id gets a new entry and reads as 0, so a run that sent no data shows as 0
        // in the final lines.
        return last_seq_[run_id];
    }

private:
    std::mutex mu_;
    std::map<std::string, std::uint64_t> last_seq_;
    int exits_ = 0;
};

// Times the parser and screen alone, in chunks of 16384 bytes: 100 MB makes 6104 feeds, the last
// one shorter because substr stops at the end. History is cleared after each chunk, so scrolled
// lines do not pile up.
double bench_core(const std::string& data) {
    term::Terminal t(kRows, kCols, kPtyHistoryLimit, nullptr);
    auto start = Clock::now();
    for (std::size_t pos = 0; pos < data.size(); pos += 16384) {
        t.feed(std::string_view(data).substr(pos, 16384));
        t.clear_history();
    }
    return seconds(Clock::now() - start);
}

// What the session's reader does per chunk, without the PTY: feed, collect lines, keep raw bytes.
double bench_core_with_stores(const std::string& data) {
    // Uses the same chunks and grid as bench_core, but lines are collected and raw bytes stored
    // instead of the history being cleared. The gap between the two results is the cost of that
    // bookkeeping.
    PtyTerminalState st;
    st.terminal = std::make_unique<term::Terminal>(kRows, kCols, kPtyHistoryLimit, nullptr);
    auto start = Clock::now();
    for (std::size_t pos = 0; pos < data.size(); pos += 16384) {
        auto chunk = std::string_view(data).substr(pos, 16384);
        st.terminal->feed(chunk);
        collect_scrolled_lines(st);
        append_raw_output(st, chunk);
    }
    return seconds(Clock::now() - start);
}

// The baseline for the ratio column: cat writes into a pseudo-terminal and the parent throws the
// bytes away, with no parsing or events.
Sample bare(const std::string& file) {
    double cpu0 = process_cpu_seconds();
    auto start = Clock::now();
    winsize ws{kRows, kCols, 0, 0};
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) die("forkpty failed");
    if (pid == 0) {
        // execl returns only on failure. _exit then ends the child without running exit handlers
        // or flushing stdio buffers copied from the parent.
        execl("/bin/cat", "cat", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::vector<char> buf(16384);
    for (;;) {
        ssize_t n = read(master, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        // Both 0 and an error end the loop. On Linux, reading the master fails with EIO once the
        // child has gone and its side is closed, so an error is the normal end here.
        if (n <= 0) break;
    }
    Sample s{seconds(Clock::now() - start), process_cpu_seconds() - cpu0};
    waitpid(pid, nullptr, 0);
    close(master);
    return s;
}

// Starts cat directly in a PTY session, without a shell or the command surface. The time includes
// the spawn and runs until reader_done is set, which is polled every 500 microseconds, so the
// result can be late by about that much.
Sample session(const std::string& file, std::shared_ptr<CountingHost> host, int round) {
    PtySpawnRequest req;
    req.run_id = "bench-session-" + std::to_string(round);
    req.command = "cat";
    req.program = "/bin/cat";
    req.args = {file};
    req.cwd = "/";
    req.env = {{"PATH", "/usr/bin:/bin"}};
    req.cols = kCols;
    req.rows = kRows;
    req.kind = PtyKind::Background;
    double cpu0 = process_cpu_seconds();
    auto start = Clock::now();
    auto s = spawn_pty_session(host, req);
    if (!s) die("spawn failed: " + s.error());
    while (!(*s)->reader_done) std::this_thread::sleep_for(std::chrono::microseconds(500));
    return {seconds(Clock::now() - start), process_cpu_seconds() - cpu0};
}

// Sends one command through the surface and blocks for its answer. An error answer ends the whole
// benchmark, so callers can use the result without checking it.
ipc::Answer call(CommandSurface& surface, const std::string& name, Json args, AppHostPtr host) {
    ipc::Call c;
    c.name = name;
    c.args = std::move(args);
    c.host = std::move(host);
    c.label = "main";
    auto a = surface.invoke_blocking(std::move(c));
    if (a.is_error()) die(name + ": " + a.body());
    return a;
}

// The user's terminal as the panel drives it: opened, then the command typed in; timed from
// the keystrokes to the end of the output.
Sample user_terminal(CommandSurface& surface, const std::string& file, std::shared_ptr<CountingHost> host, int round) {
    std::string run_id = "bench-user-" + std::to_string(round);
    call(surface, "pty_open_user_shell", {{"runId", run_id}, {"cols", kCols}, {"rows", kRows}}, host);
    // The session itself is needed besides the commands, because the waits below read its
    // bytes_read and reader_done directly.
    auto found = find_terminal_task(run_id);
    if (!found) die("no user terminal");
    auto session = *found;
    // The shell is ready once it has written its prompt.
    auto ready_by = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < ready_by) {
        auto bytes = session->state.with([](PtyTerminalState& st) { return st.bytes_read; });
        if (bytes && *bytes > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The first bytes may be only part of the prompt, so the shell gets a little longer to settle
    // before the clock starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // exec replaces the shell with cat, so the terminal ends when the file has been written.
    // Without it the shell would return to its prompt and the wait for reader_done would not
    // finish.
    std::string keys = "exec cat " + file + "\n";
    static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string data;
    // pty_write is given its data in base64. Three bytes become four characters of 6 bits each:
    // "exe" is 0x657865, which splits into 25, 23, 33 and 37 and gives "ZXhl". A last group of one
    // or two bytes is padded with two or one "=".
    for (std::size_t i = 0; i < keys.size(); i += 3) {
        std::uint32_t v = static_cast<unsigned char>(keys[i]) << 16;
        if (i + 1 < keys.size()) v |= static_cast<unsigned char>(keys[i + 1]) << 8;
        if (i + 2 < keys.size()) v |= static_cast<unsigned char>(keys[i + 2]);
        data += b64[(v >> 18) & 63];
        data += b64[(v >> 12) & 63];
        data += i + 1 < keys.size() ? b64[(v >> 6) & 63] : '=';
        data += i + 2 < keys.size() ? b64[v & 63] : '=';
    }
    double cpu0 = process_cpu_seconds();
    auto start = Clock::now();
    call(surface, "pty_write", {{"runId", run_id}, {"data", data}}, host);
    while (!session->reader_done) std::this_thread::sleep_for(std::chrono::microseconds(500));
    Sample s{seconds(Clock::now() - start), process_cpu_seconds() - cpu0};
    call(surface, "shell_task_forget", {{"runId", run_id}}, host);
    return s;
}

// run_shell in a pseudo-terminal, timed from the call to its answer.
Sample run_shell(CommandSurface& surface, const std::string& file, const std::string& workspace,
                 std::shared_ptr<CountingHost> host, int round) {
    std::string run_id = "bench-run-" + std::to_string(round);
    double cpu0 = process_cpu_seconds();
    auto start = Clock::now();
    auto a = call(surface, "run_shell",
                  {{"runId", run_id}, {"command", "cat " + file}, {"workspace", workspace}, {"timeoutMs", 300000}, {"approvedRisk", "critical"}},
                  host);
    // The sample is taken before the answer is parsed and checked, so that work is not timed.
    Sample s{seconds(Clock::now() - start), process_cpu_seconds() - cpu0};
    auto r = a.as_json();
    // Makes sure the run really used a terminal and succeeded. A missing field falls back to false
    // or -1 and so fails as well.
    if (!r.value("pty", false) || r.value("exitCode", -1) != 0) die("run_shell: " + a.body());
    call(surface, "shell_task_forget", {{"runId", run_id}}, host);
    return s;
}

// Runs cat in a pane of a private tmux server with an empty configuration. The signal inside the
// pane must use the same socket, since wait-for channels belong to one server. The time includes
// starting the server.
Sample tmux_pane(const std::string& file) {
    std::string sock = "vek-bench-" + std::to_string(getpid());
    std::string tmux = "tmux -L " + sock + " -f /dev/null ";
    auto start = Clock::now();
    std::string cmd = tmux + "new-session -d -x " + std::to_string(kCols) + " -y " + std::to_string(kRows) + " \"cat " +
                      file + "; tmux -L " + sock + " wait-for -S done\" && " + tmux + "wait-for done";
    // A failure, for example when tmux is not installed, gives a wall time of 0, and main skips
    // this mode for the round instead of stopping.
    if (std::system(cmd.c_str()) != 0) return {};
    // CPU stays 0 because the work happens in tmux's own processes, which process_cpu_seconds does
    // not see.
    Sample s{seconds(Clock::now() - start), 0};
    (void)std::system((tmux + "kill-server 2>/dev/null").c_str());
    return s;
}

// Sorts its own copy, so the caller's order is kept. With an even count it takes the upper middle
// value: the third of four. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<std::string> modes;
    for (int i = 3; i < argc; ++i) modes.emplace_back(argv[i]);
    if (modes.empty()) modes = {"core", "bare", "session", "user", "run_shell", "tmux"};
    auto wanted = [&](const char* m) { return std::find(modes.begin(), modes.end(), m) != modes.end(); };

    // Decimal megabytes, matching the division by 1e6 in every rate: 100 means 100,000,000 bytes.
    std::size_t bytes = mb * 1000 * 1000;
    std::string data = make_output(bytes);
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char dir_tmpl[] = "/tmp/vek-bench-term-XXXXXX";
    if (!mkdtemp(dir_tmpl)) die("mkdtemp");
    std::string dir = dir_tmpl;
    std::string file = dir + "/output.txt";
    std::string home = dir + "/home";
    std::string workspace = dir + "/ws";
    mkdir(home.c_str(), 0700);
    mkdir(workspace.c_str(), 0700);
    {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // A short write counts as a failure too, because the rates assume that the file holds all
        // of the data.
        if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) die("write");
        close(fd);
    }
    // A quiet shell for the user terminal and run_shell: no startup files of the machine's user.
    setenv("HOME", home.c_str(), 1);
    setenv("SHELL", "/bin/bash", 1);
    unsetenv("VEK_AGENT_NO_PTY");
    std::printf("%zu MB of mixed text and SGR, %ux%u terminal, %d rounds, %u cores, load %s\n", mb, kCols, kRows,
                rounds, std::thread::hardware_concurrency(), [] {
                    // Static, so the returned pointer stays valid after the lambda ends. The
                    // question mark remains if the file cannot be opened.
                    static char load[64] = "?";
                    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
                        if (!std::fgets(load, sizeof load, f)) load[0] = 0;
                        std::fclose(f);
                        if (char* nl = std::strchr(load, '\n')) *nl = 0;
                    }
                    return load;
                }());
    // The core timings run once, outside the rounds, and have no row in the table.
    if (wanted("core")) {
        std::printf("terminal core alone          %8.1f MB/s\n", static_cast<double>(bytes) / 1e6 / bench_core(data));
        std::printf("core + lines + ring          %8.1f MB/s\n",
                    static_cast<double>(bytes) / 1e6 / bench_core_with_stores(data));
    }

    auto host = std::make_shared<CountingHost>();
    auto surface = make_command_surface();
    std::map<std::string, std::vector<double>> rate, cpu, ratio;
    const char* order[] = {"bare", "session", "user", "run_shell", "tmux"};
    for (int r = 0; r < rounds; ++r) {
        std::map<std::string, Sample> got;
        for (const char* m : order) {
            if (!wanted(m)) continue;
            Sample s;
            if (!std::strcmp(m, "bare")) s = bare(file);
            else if (!std::strcmp(m, "session")) s = session(file, host, r);
            else if (!std::strcmp(m, "user")) s = user_terminal(*surface, file, host, r);
            else if (!std::strcmp(m, "run_shell")) s = run_shell(*surface, file, workspace, host, r);
            else s = tmux_pane(file);
            if (s.wall <= 0) continue;
            got[m] = s;
            rate[m].push_back(static_cast<double>(bytes) / 1e6 / s.wall);
            // CPU milliseconds per megabyte: 0.5 s for 100 MB is 500 / 100 = 5.
            if (s.cpu > 0) cpu[m].push_back(s.cpu * 1e3 / (static_cast<double>(bytes) / 1e6));
            // Progress goes to stderr, which keeps the results on stdout apart.
            std::fprintf(stderr, "round %d %-10s %8.1f MB/s\n", r + 1, m, static_cast<double>(bytes) / 1e6 / s.wall);
        }
        if (got.count("bare")) {
            // Compares within one round, so both sides ran under similar load. With bare at 1 s
            // and session at 2 s the ratio is 0.5, and bare itself gets 1. The check above
            // guarantees the "bare" entry, so the lookup cannot insert into the map during the
            // loop.
            for (auto& [m, s] : got) ratio[m].push_back(got["bare"].wall / s.wall);
        }
    }
    std::printf("%-12s %12s %12s %14s %16s\n", "mode", "median MB/s", "best MB/s", "CPU ms per MB", "median × bare");
    for (const char* m : order) {
        // A mode without a sample has no row, which also means max_element below always has a
        // value to point at.
        if (!rate.count(m)) continue;
        // A missing CPU or ratio list prints as 0.00: CPU for tmux, and the ratio for every mode
        // when bare was not run.
        std::printf("%-12s %12.1f %12.1f %14.2f %16.2f\n", m, median(rate[m]),
                    *std::max_element(rate[m].begin(), rate[m].end()), median(cpu[m]), median(ratio[m]));
    }
    for (const char* m : {"session", "user", "run_shell"}) {
        if (!wanted(m)) continue;
        // Every byte of the last round reached the window's events.
        std::string id = std::string("bench-") + (std::strcmp(m, "run_shell") ? m : "run") + "-" +
                         std::to_string(rounds - 1);
        // The id must match the one built by the mode's function. run_shell names its runs
        // "bench-run-", hence the special case.
        std::printf("%s: last pty-data seq %llu\n", m, static_cast<unsigned long long>(host->last_seq(id)));
    }
    // The surface is released before the directory that served its terminals as home and workspace
    // is removed.
    surface.reset();
    std::filesystem::remove_all(dir);
    return 0;
}
