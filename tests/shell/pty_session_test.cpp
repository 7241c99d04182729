/*
 * These tests run real shell commands on a pseudo-terminal and check two views of each run: the
 * events a recording host receives and the state the session keeps. A test builds a request,
 * spawns it, waits for the exit event and then for the emitted bytes to catch up with the
 * session's byte total, and only then compares output. Events are picked out by run id, so several
 * runs can share one host. Session state is reached through its with call, and lines or counters
 * are compared after the run has finished.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <csignal>
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "core/base64.h"
#include "shell/env/child_env.h"
#include "shell/pty/pty_session.h"
#include "shell/pty/pty_threads.h"
#include "shell/terminal/grid_render.h"
#include "shell/terminal/unicode.h"
#include "shell_test_support.h"

using namespace vek;
using namespace vek::shell;
using vek::test::RecordedEvent;
using vek::test::RecordingHost;
using vek::test::ScopedEnv;
using vek::test::TempDir;

namespace {

// The script serves twice: as the command that the banner shows and as the text sh runs. Tests
// that need another size, program or directory change the returned request before spawning.
PtySpawnRequest sh_request(const std::string& run_id, const std::string& script, PtyKind kind = PtyKind::Foreground) {
    PtySpawnRequest req;
    req.run_id = run_id;
    req.command = script;
    req.program = "/bin/sh";
    req.args = {"-c", script};
    req.cwd = "/";
    req.env = {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}};
    req.cols = 80;
    req.rows = 24;
    req.kind = kind;
    return req;
}

// Heavy runs emit thousands of events: each wake-up looks only at the new ones, and the bound
// leaves room for a loaded machine under the sanitizers.
std::optional<Json> exit_event(RecordingHost& host, const std::string& run_id) {
    std::optional<Json> found;
    // Kept outside the predicate so that each wake-up resumes where the last one stopped, which
    // relies on the host only appending events. It starts at zero for each call, so an exit that
    // was recorded before the call is found too.
    std::size_t seen = 0;
    host.wait_for(
        [&](const std::vector<RecordedEvent>& ev) {
            for (; seen < ev.size(); ++seen) {
                const auto& e = ev[seen];
                if (e.name == "shell-task-exit" && e.payload["runId"] == run_id) {
                    found = e.payload;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(90));
    // Empty when no exit event of this run came within the 90 seconds.
    return found;
}

// The pty-data events of one run joined back together, with the totals needed to check their
// numbering.
struct Stream {
    std::string data;
    // A byte position, not a count of events: how far into the run's output the last batch
    // reaches, skipped bytes included.
    std::uint64_t last_seq = 0;
    std::uint64_t skipped = 0;
    std::size_t largest = 0;
    std::size_t batches = 0;
};

// Rebuilds the stream from the first recorded event on each call, so it can be polled while the
// run is still going.
Stream stream_of(RecordingHost& host, const std::string& run_id) {
    Stream s;
    for (const auto& e : host.events()) {
        if (e.name != "pty-data" || e.payload["runId"] != run_id) continue;
        auto data = *base64_decode(e.payload["data"].get<std::string>());
        std::uint64_t skipped = e.payload["skipped"];
        // A batch's seq is the position after its last byte, so taking off its data and what was
        // skipped must give the end of the batch before. After a batch ending at 100, one with 50
        // bytes and 30 skipped has to carry 180. A lost, repeated or reordered batch breaks this.
        EXPECT_EQ(e.payload["seq"].get<std::uint64_t>() - data.size() - skipped, s.last_seq);
        s.last_seq = e.payload["seq"];
        s.skipped += skipped;
        s.largest = std::max(s.largest, data.size());
        s.data += data;
        ++s.batches;
    }
    return s;
}

// Waits for the exit event and then for the emitter's last batch.
Stream finished_stream(RecordingHost& host, const PtySession& session) {
    EXPECT_TRUE(exit_event(host, session.run_id));
    std::uint64_t total = 0;
    vek::test::eventually([&] {
        // The total is read again on every try, so the comparison follows it if it still grows.
        // The lambda only reads; the cast is there because the session arrives as const.
        auto t = const_cast<PtySession&>(session).state.with([](PtyTerminalState& st) { return st.raw_total; });
        total = *t;
        return stream_of(host, session.run_id).last_seq == total;
    }, std::chrono::seconds(60));
    return stream_of(host, session.run_id);
}

// Copies the texts out inside the with call, so the result can be compared without referring to
// the session's state.
std::vector<std::string> stored_lines(PtySession& s) {
    return *s.state.with([](PtyTerminalState& st) {
        std::vector<std::string> out;
        for (const auto& l : st.lines) out.push_back(l.text);
        return out;
    });
}

}  // namespace

TEST(PtySession, BannerShortensHomeAndCleansTheCommand) {
    // The trailing slash is deliberate: /home/u must still be recognised as the home directory and
    // shown as a tilde.
    ScopedEnv home("HOME", "/home/u/");
    // The cases cover the edges of both rules. /home/user2 begins with the same letters as the
    // home directory but is not inside it, so it stays whole. In commands, trailing blanks go, a
    // lone CR or LF becomes CR LF, an existing CR LF is not doubled, and a tab survives. BEL and
    // ESC are removed, which leaves the rest of a colour sequence as the plain text [31m.
    struct Case {
        std::string cwd, command, dir, shown;
    } cases[] = {
        {"/home/u", "ls", "~", "ls"},
        {"/home/u/src", "ls  \t\n", "~/src", "ls"},
        {"/home/user2", "a\r\nb\x07", "/home/user2", "a\r\nb"},
        {"/tmp", "a\rb\tc\x1b[31m", "/tmp", "a\r\nb\tc[31m"},
        {"/tmp", "x\ny", "/tmp", "x\r\ny"},
    };
    for (const auto& c : cases) {
        // Dim directory, bold green dollar sign, bold command, each ended by a reset so no style
        // leaks into the program's output. The closing CR LF puts that output at the start of a
        // fresh row.
        EXPECT_EQ(build_prompt_banner(c.cwd, c.command),
                  "\x1b[0m\x1b[2m" + c.dir + "\x1b[0m \x1b[1;32m$\x1b[0m \x1b[1m" + c.shown + "\x1b[0m\r\n")
            << c.cwd << " " << c.command;
    }
}

TEST(PtySession, ForegroundRunStreamsBannerAndOutputThenStoresItsLines) {
    auto host = std::make_shared<RecordingHost>();
    auto session = spawn_pty_session(host, sh_request("f1", "printf 'one\\ntwo\\nthree\\n'; exit 4"));
    ASSERT_TRUE(session) << session.error();
    auto& s = **session;
    EXPECT_TRUE(s.pid.has_value());
    auto exit = exit_event(*host, "f1");
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, (Json{{"exitCode", 4}, {"runId", "f1"}, {"stoppedReason", nullptr}}));
    auto stream = finished_stream(*host, s);
    EXPECT_EQ(stream.data.rfind(s.prompt_banner, 0), 0u);
    // The script prints bare newlines; the terminal's output processing puts a CR before each.
    EXPECT_NE(stream.data.find("one\r\ntwo\r\nthree\r\n"), std::string::npos);
    // The banner is part of the stream but not of the stored lines.
    EXPECT_EQ(stored_lines(s), (std::vector<std::string>{"one", "two", "three"}));
    (void)s.state.with([&](PtyTerminalState& st) {
        EXPECT_TRUE(st.finished);
        EXPECT_EQ(st.exit_code, 4);
        EXPECT_FALSE(st.terminal);
        // The banner counts towards raw_total but not towards bytes_read. Here the child's three
        // lines make 5 + 5 + 7 = 17 bytes, so raw_total is the banner's length plus 17.
        EXPECT_EQ(st.raw_total, s.prompt_banner.size() + st.bytes_read);
    });
    EXPECT_EQ(pty_write_input(s, "x").error(), "terminal has exited");
}

TEST(PtySession, UserSessionHasNoBannerAndClampsItsSize) {
    auto host = std::make_shared<RecordingHost>();
    auto req = sh_request("u1", "stty size", PtyKind::User);
    // A size of zero is raised to the smallest one, 20 columns by 5 rows. stty prints rows first,
    // hence "5 20" below. With no banner, that line is the whole stream.
    req.cols = 0;
    req.rows = 0;
    auto session = spawn_pty_session(host, req);
    ASSERT_TRUE(session);
    EXPECT_TRUE((*session)->prompt_banner.empty());
    auto stream = finished_stream(*host, **session);
    EXPECT_EQ(stream.data, "5 20\r\n");
    auto big = sh_request("u2", "stty size", PtyKind::User);
    big.cols = 300;
    big.rows = 100;
    auto s2 = spawn_pty_session(host, big);
    ASSERT_TRUE(s2);
    EXPECT_EQ(finished_stream(*host, **s2).data, "100 300\r\n");
}

TEST(PtySession, SignalledChildHasNoExitCodeAndNamesTheSignal) {
    auto host = std::make_shared<RecordingHost>();
    // The shell signals itself, so no stop reason was set beforehand and the event names the
    // signal instead.
    auto self = spawn_pty_session(host, sh_request("k1", "kill -TERM $$"));
    ASSERT_TRUE(self);
    EXPECT_EQ(*exit_event(*host, "k1"),
              (Json{{"exitCode", nullptr}, {"runId", "k1"}, {"stoppedReason", "terminated by signal 15 (SIGTERM)"}}));

    auto sleeper = spawn_pty_session(host, sh_request("k2", "echo ready; exec sleep 60"));
    ASSERT_TRUE(sleeper);
    auto& s = **sleeper;
    ASSERT_TRUE(vek::test::eventually([&] { return stream_of(*host, "k2").data.find("ready") != std::string::npos; }));
    (void)s.state.with([](PtyTerminalState& st) { st.stopped_reason = "stopped by request"; });
    // The reason is stored before the kill so that it is in place when the exit is reported; the
    // event then carries it rather than the signal's name. Because of exec, sleep runs as the
    // session's own process and receives the signal directly.
    auto killed = s.killer.with([](std::optional<ChildKiller>& k) { return k->kill(); });
    ASSERT_TRUE(killed.ok()) << killed.error();
    EXPECT_EQ(*exit_event(*host, "k2"), (Json{{"exitCode", nullptr}, {"runId", "k2"}, {"stoppedReason", "stopped by request"}}));
}

TEST(PtySession, ChildStartsWithCleanSignalsDescriptorsAndItsOwnSession) {
    int leaked = fcntl(0, F_DUPFD, 50);  // deliberately without close-on-exec
    ASSERT_GE(leaked, 0);
    // Blocked and ignored signals survive exec, so both are set up here in the parent to show that
    // the child does not inherit them.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    auto old_int = signal(SIGINT, SIG_IGN);
    auto host = std::make_shared<RecordingHost>();
    auto session = spawn_pty_session(
        host, sh_request("c1", "grep -E '^Sig(Blk|Ign)' /proc/self/status; ls /proc/self/fd | tr '\\n' ' '; echo; "
                               "echo sid $(ps -o sid= -p $$) pgid $(ps -o pgid= -p $$); tty"));
    // The test process gets its own signal state back and closes the extra descriptor before the
    // first assertion that could end the test early.
    signal(SIGINT, old_int);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(leaked);
    ASSERT_TRUE(session);
    auto out = finished_stream(*host, **session).data;
    EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
    EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
    // 0, 1 and 2 are the terminal, and 3 is the directory that ls itself has open while listing.
    // The descriptor duplicated at 50 or above must not appear.
    EXPECT_NE(out.find("\r\n0 1 2 3 \r\n"), std::string::npos) << out;
    std::string pid = std::to_string(*(*session)->pid);
    EXPECT_NE(out.find("sid " + pid + " pgid " + pid), std::string::npos) << out;  // session and group led by the child
    EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
}

// A program that cannot be started is an error from the spawn call itself, not a run that exits
// with a failure code.
TEST(PtySession, SpawnFailures) {
    auto host = std::make_shared<RecordingHost>();
    auto req = sh_request("e1", "true");
    req.program = "/nonexistent/prog";
    auto missing = spawn_pty_session(host, req);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "failed to start /nonexistent/prog: No such file or directory (os error 2)");
    req.program = "no-such-program-anywhere";
    EXPECT_EQ(spawn_pty_session(host, req).error().rfind("failed to start no-such-program-anywhere: ", 0), 0u);
    auto bad_cwd = sh_request("e2", "true");
    bad_cwd.cwd = "/nonexistent-dir";
    // A bad working directory is reported under the program's name too, so only that prefix is
    // compared.
    EXPECT_EQ(spawn_pty_session(host, bad_cwd).error().rfind("failed to start /bin/sh: ", 0), 0u);
    // A bare program name is found on the child's PATH.
    auto bare = sh_request("e3", "true");
    bare.program = "sh";
    EXPECT_TRUE(spawn_pty_session(host, bare));
    EXPECT_TRUE(exit_event(*host, "e3"));
}

TEST(PtySession, HeavyOutputKeepsTheNumberingWhileRingAndBatchesStayBounded) {
    auto host = std::make_shared<RecordingHost>();
    // Ten MiB without a single newline: it overruns the raw ring, and rows end only by wrapping.
    auto session = spawn_pty_session(host, sh_request("h1", "head -c 10485760 /dev/zero | tr '\\0' x"));
    ASSERT_TRUE(session);
    auto& s = **session;
    auto stream = finished_stream(*host, s);
    std::uint64_t expected = s.prompt_banner.size() + 10485760;
    EXPECT_EQ(stream.last_seq, expected);
    // The emitter may leave bytes out when it falls behind, but it has to account for them:
    // delivered plus skipped is everything.
    EXPECT_EQ(stream.data.size() + stream.skipped, expected);
    EXPECT_LE(stream.largest, kEmitMaxPending);
    (void)s.state.with([&](PtyTerminalState& st) {
        EXPECT_EQ(st.raw_total, expected);
        EXPECT_EQ(st.raw_dropped, expected - kPtyRawCapacity);
        EXPECT_EQ(st.raw_output.size(), kPtyRawCapacity);
        // Rows of 80 columns that wrap into each other are joined up to 2000 characters.
        bool full = false;
        for (const auto& l : st.lines) {
            EXPECT_LE(l.text.size(), 2000u);
            // 2000 characters are exactly 25 full rows of 80.
            full = full || l.text == std::string(2000, 'x');
        }
        EXPECT_TRUE(full);
    });
}

TEST(PtySession, RawRingCountsEveryByteOnce) {
    auto host = std::make_shared<RecordingHost>();
    // One byte more than the 1048576 that the ring holds. With the banner in front, exactly the
    // banner and the first "a" must be dropped, which shows an error of a single byte in either
    // count.
    auto session = spawn_pty_session(host, sh_request("r1", "head -c 1048577 /dev/zero | tr '\\0' a"));
    ASSERT_TRUE(session);
    auto& s = **session;
    finished_stream(*host, s);
    (void)s.state.with([&](PtyTerminalState& st) {
        EXPECT_EQ(st.raw_total, s.prompt_banner.size() + 1048577);
        EXPECT_EQ(st.raw_dropped, s.prompt_banner.size() + 1);
        EXPECT_EQ(st.raw_output.copy_from(0), std::string(1048576, 'a'));
    });
}

// Waits through the real 20 s of silence once for both kinds of session.
TEST(PtySession, WaitingForInputFiresOncePerSilenceAndNeverForUserTerminals) {
    auto host = std::make_shared<RecordingHost>();
    auto fg = sh_request("w1", "printf 'Continue? (y/N) '; read x; echo got-$x; printf 'again? [Y/n] '; read y");
    // The description and session id come back in the event as title and sessionId.
    fg.description = "my task";
    fg.session_id = "conv-1";
    auto user = sh_request("w2", "printf 'Continue? (y/N) '; read x", PtyKind::User);
    auto s1 = spawn_pty_session(host, fg);
    auto s2 = spawn_pty_session(host, user);
    ASSERT_TRUE(s1 && s2);
    auto waiting = [&](const std::string& run_id) {
        std::vector<Json> out;
        for (const auto& e : host->events()) {
            if (e.name == "pty-waiting-input" && e.payload["runId"] == run_id) out.push_back(e.payload);
        }
        return out;
    };
    ASSERT_TRUE(vek::test::eventually([&] { return !waiting("w1").empty(); }, std::chrono::seconds(60)));
    // Leaves time for a wrongly repeated event to show up before the events are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto fired = waiting("w1");
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], (Json{{"runId", "w1"}, {"sessionId", "conv-1"}, {"title", "my task"}}));
    EXPECT_TRUE(waiting("w2").empty());
    EXPECT_TRUE(*(*s1)->state.with([](PtyTerminalState& st) { return st.waiting_input && looks_like_prompt(st); }));
    // New output clears the flag; the next prompt is not reported before another silence.
    ASSERT_TRUE(pty_write_input(**s1, "y\n"));
    ASSERT_TRUE(vek::test::eventually([&] { return stream_of(*host, "w1").data.find("again?") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(waiting("w1").size(), 1u);
    ASSERT_TRUE(pty_write_input(**s1, "n\n"));
    // Both shells sit in read, so each needs a line before it can exit.
    ASSERT_TRUE(pty_write_input(**s2, "n\n"));
    EXPECT_TRUE(exit_event(*host, "w1"));
    EXPECT_TRUE(exit_event(*host, "w2"));
}

TEST(PtySession, WritingToAProgramThatNeverReadsFailsInsteadOfHanging) {
    auto host = std::make_shared<RecordingHost>();
    // With canonical mode off, unread input stays queued until the terminal takes no more. In
    // canonical mode the kernel would discard the excess of an overlong line, and the writes could
    // go on succeeding.
    auto session = spawn_pty_session(host, sh_request("nr", "stty -icanon -echo; exec sleep 60"));
    ASSERT_TRUE(session);
    auto& s = **session;
    // Gives stty time to change the mode before the writes begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Result<void> last;
    // Stops at the first failure, after at most 64 writes of 64 KiB, or 4 MiB.
    for (int i = 0; i < 64 && last.ok(); ++i) last = pty_write_input(s, std::string(65536, 'x'));
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(last.error(), "pty write failed: the program is not reading its input");
    (void)s.killer.with([](std::optional<ChildKiller>& k) { return k->kill(); });
    EXPECT_TRUE(exit_event(*host, "nr"));
}

// Output goes through the read-ahead queue, slices and the terminal's quick paths in pieces
// that fall wherever the reads end: the bytes and lines must be those of feeding the output
// whole. (Lines stay narrower than the terminal: a wrapped line is cut where a read ends.)
TEST(PtySession, MixedOutputReadsAsIfFedAtOnce) {
    std::mt19937 rng(11);
    // Mixes character widths and encodings (two-byte, double-width, four-byte, a combining accent)
    // with colour and underline sequences and tabs, so that pieces can end inside a character or a
    // sequence.
    const char* words[] = {"plain", "caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80", "e\xcc\x81",
                           "\x1b[31m", "\x1b[1;38;5;208m", "\x1b[48;2;1;2;3m", "\x1b[0m", "\x1b[4:3m", "\t"};
    std::string data;
    while (data.size() < 400000) {
        // At most 8 words to a line. A word and its space advance the cursor by 9 columns at most,
        // as a tab can, so a line stays within 72 of the 80 columns.
        int n = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < n; ++i) data += words[rng() % (sizeof words / sizeof *words)] + std::string(" ");
        data += "\r\n";
    }
    TempDir dir;
    auto file = dir.write("mixed", data);
    auto host = std::make_shared<RecordingHost>();
    // Output processing off: the terminal receives the file's bytes as they are.
    auto session = spawn_pty_session(host, sh_request("m1", "stty -opost; cat " + file));
    ASSERT_TRUE(session);
    auto& s = **session;
    auto stream = finished_stream(*host, s);
    EXPECT_EQ(stream.skipped, 0u);
    EXPECT_EQ(stream.data, s.prompt_banner + data);

    // The reference goes through the same terminal model and line collection, but without a
    // process or threads. Scrolled rows are collected after each piece, since the terminal's
    // history is limited.
    PtyTerminalState ref;
    ref.terminal = std::make_unique<term::Terminal>(24, 80, kPtyHistoryLimit, nullptr);
    for (std::size_t pos = 0; pos < data.size(); pos += 65536) {
        ref.terminal->feed(std::string_view(data).substr(pos, 65536));
        collect_scrolled_lines(ref);
    }
    auto rows = grid_rows(*ref.terminal, 0, ref.terminal->screen_lines());
    // Rows still on the screen never scrolled off, so they are added by hand. Blank rows after the
    // last text are left out, while blank ones between texts stay: text, blank, text, blank gives
    // a keep of 3.
    std::size_t keep = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!vek::shell::trim_unicode(rows[i].first).empty()) keep = i + 1;
    }
    for (std::size_t i = 0; i < keep; ++i) push_pty_task_line(ref, rows[i].first, rows[i].second);

    (void)s.state.with([&](PtyTerminalState& st) {
        EXPECT_EQ(st.bytes_read, data.size());
        EXPECT_EQ(st.total_lines, ref.total_lines);
        EXPECT_EQ(st.dropped_lines, ref.dropped_lines);
        // An assertion, so that differing sizes leave the lambda before the loop indexes both
        // lists.
        ASSERT_EQ(st.lines.size(), ref.lines.size());
        for (std::size_t i = 0; i < st.lines.size(); ++i) {
            ASSERT_EQ(st.lines[i].text, ref.lines[i].text) << "line " << i;
            ASSERT_EQ(st.lines[i].ansi, ref.lines[i].ansi) << "line " << i;
        }
    });
}

namespace {

// Takes the kernel's count for this process. The label "Threads:" is 8 characters long, and stol
// skips the blanks after it. Gives -1 if the line is not found.
long thread_count() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
    }
    return -1;
}

}  // namespace

// An agent fans out many runs at once: they share the hub's threads instead of bringing their
// own, and every one still reports its output and its exit status.
TEST(PtySession, ManyRunsShareTheSameFewThreads) {
    auto host = std::make_shared<RecordingHost>();
    // The hub's own threads are started by the first session.
    auto first = spawn_pty_session(host, sh_request("many-0", "exit 0"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(exit_event(*host, "many-0"));
    // Measured after the first run has ended, so the shared threads are already in the baseline
    // and only growth caused by the 60 runs counts.
    long before = thread_count();
    constexpr int kRuns = 60;
    std::vector<PtySessionPtr> sessions;
    for (int i = 1; i <= kRuns; ++i) {
        // Each one waits for its line: all of them run at the same time.
        auto s = spawn_pty_session(host, sh_request("many-" + std::to_string(i), "echo start-" + std::to_string(i) +
                                                                                   "; read x; exit " + std::to_string(i % 7)));
        ASSERT_TRUE(s) << s.error();
        sessions.push_back(*s);
    }
    for (int i = 1; i <= kRuns; ++i) {
        std::string id = "many-" + std::to_string(i);
        ASSERT_TRUE(vek::test::eventually([&] { return stream_of(*host, id).data.find("start-" + std::to_string(i)) != std::string::npos; }))
            << id;
    }
    long during = thread_count();
    // Allows a little drift, while even one thread per run would add 60.
    EXPECT_LE(during - before, 2) << "threads grew with the runs: " << before << " -> " << during;
    for (auto& s : sessions) ASSERT_TRUE(pty_write_input(*s, "go\n"));
    for (int i = 1; i <= kRuns; ++i) {
        auto exit = exit_event(*host, "many-" + std::to_string(i));
        ASSERT_TRUE(exit) << i;
        // Neighbouring runs end with different codes, for example 6 for run 13 and 0 for run 14,
        // so a status delivered to the wrong run shows up.
        EXPECT_EQ((*exit)["exitCode"], i % 7) << i;
    }
}
