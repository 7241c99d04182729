// Throughput of terminal output: 100 MB of mixed text and SGR colour sequences through
// (1) the terminal core alone, (2) a PTY session (reader, terminal core, stores, batched
// events), (3) a bare PTY reader that only drains, and (4) a tmux pane.
// Run: ninja -C build bench_terminal && build/bench/shell/bench_terminal [megabytes]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/app_host.h"
#include "shell/env/child_process.h"
#include "shell/pty/pty_session.h"
#include "shell/terminal/terminal.h"

using namespace vek;
using namespace vek::shell;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint16_t kRows = 40;
constexpr std::uint16_t kCols = 120;

std::string make_output(std::size_t bytes) {
    std::mt19937 rng(42);
    const char* words[] = {"build", "src/shell/pty/pty_session.cpp", "warning:", "ok", "42", "héllo", "日本語", "test",
                           "PASSED", "[==========]", "error", "linking", "CXX", "object"};
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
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
    out.resize(bytes);
    return out;
}

double mbps(std::size_t bytes, Clock::duration d) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

double bench_core(const std::string& data) {
    term::Terminal t(kRows, kCols, kPtyHistoryLimit, nullptr);
    auto start = Clock::now();
    for (std::size_t pos = 0; pos < data.size(); pos += 16384) {
        t.feed(std::string_view(data).substr(pos, 16384));
        t.clear_history();
    }
    return mbps(data.size(), Clock::now() - start);
}

// What the session's reader does per chunk, without the PTY: feed, collect lines, keep raw bytes.
double bench_core_with_stores(const std::string& data) {
    PtyTerminalState st;
    st.terminal = std::make_unique<term::Terminal>(kRows, kCols, kPtyHistoryLimit, nullptr);
    auto start = Clock::now();
    for (std::size_t pos = 0; pos < data.size(); pos += 4096) {
        auto chunk = std::string_view(data).substr(pos, 4096);
        st.terminal->feed(chunk);
        collect_scrolled_lines(st);
        append_raw_output(st, chunk);
    }
    return mbps(data.size(), Clock::now() - start);
}

class CountingHost : public AppHost {
public:
    void emit(std::string_view event, const Json&) override {
        if (event == "shell-task-exit") exited = true;
    }
    std::atomic<bool> exited{false};
};

double bench_session(const std::string& file, std::size_t bytes) {
    auto host = std::make_shared<CountingHost>();
    PtySpawnRequest req;
    req.run_id = "bench";
    req.command = "cat";
    req.program = "/bin/cat";
    req.args = {file};
    req.cwd = "/";
    req.env = {{"PATH", "/usr/bin:/bin"}};
    req.cols = kCols;
    req.rows = kRows;
    req.kind = PtyKind::Background;
    auto start = Clock::now();
    auto session = spawn_pty_session(host, req);
    if (!session) {
        std::fprintf(stderr, "spawn failed: %s\n", session.error().c_str());
        return 0;
    }
    while (!(*session)->reader_done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return mbps(bytes, Clock::now() - start);
}

double bench_bare(const std::string& file, std::size_t bytes) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master);
    unlockpt(master);
    char name[128];
    ptsname_r(master, name, sizeof name);
    auto start = Clock::now();
    auto pid = spawn_on_terminal("/bin/cat", {file}, {"PATH=/usr/bin:/bin"}, "/", name);
    if (!pid) return 0;
    std::string buf(16384, '\0');
    while (read(master, buf.data(), buf.size()) > 0) {
    }
    auto d = Clock::now() - start;
    waitpid(*pid, nullptr, 0);
    close(master);
    return mbps(bytes, d);
}

double bench_tmux(const std::string& file, std::size_t bytes) {
    std::string sock = "vek-bench-" + std::to_string(getpid());
    std::string tmux = "tmux -L " + sock + " -f /dev/null ";
    auto start = Clock::now();
    std::string cmd = tmux + "new-session -d -x " + std::to_string(kCols) + " -y " + std::to_string(kRows) + " \"cat " +
                      file + "; tmux -L " + sock + " wait-for -S done\" && " + tmux + "wait-for done";
    if (std::system(cmd.c_str()) != 0) return 0;
    auto d = Clock::now() - start;
    (void)std::system((tmux + "kill-server 2>/dev/null").c_str());
    return mbps(bytes, d);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    std::size_t bytes = mb * 1000 * 1000;
    std::string data = make_output(bytes);
    char path[] = "/tmp/vek-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return 1;
    close(fd);
    std::printf("%zu MB of mixed text and SGR, %ux%u terminal\n", mb, kCols, kRows);
    if (argc > 2 && std::string(argv[2]) == "session") {
        std::printf("PTY session           %8.1f MB/s\n", bench_session(path, bytes));
        unlink(path);
        return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "stores") {
        std::printf("core + lines + ring   %8.1f MB/s\n", bench_core_with_stores(data));
        unlink(path);
        return 0;
    }
    std::printf("terminal core alone   %8.1f MB/s\n", bench_core(data));
    std::printf("core + lines + ring   %8.1f MB/s\n", bench_core_with_stores(data));
    std::printf("bare PTY reader       %8.1f MB/s\n", bench_bare(path, bytes));
    std::printf("PTY session           %8.1f MB/s\n", bench_session(path, bytes));
    std::printf("tmux pane             %8.1f MB/s\n", bench_tmux(path, bytes));
    unlink(path);
    return 0;
}
