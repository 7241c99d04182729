/*
 * Crashes child processes in several ways and checks the log each one leaves, since the process
 * that runs the tests has to survive. crash_in_child forks, sets up the handlers in the child and
 * waits until a signal ends it; only then does the parent read the file with slurp. Each crashing
 * run gets a new directory from temp_dir, so records do not mix. The time format is checked
 * directly, without a crash.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "host/crash_record.h"

using namespace vek::host;

namespace {

std::string temp_dir() {
    std::string t = "/tmp/vek-crash-XXXXXX";
    // mkdtemp replaces the Xs in place, so it needs a writable buffer. The result is copied into
    // the returned string before t goes away.
    return mkdtemp(t.data());
}

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// search.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs `crash` in a child process whose crash handlers write to `dir` (or to `log` once set).
void crash_in_child(const std::string& dir, const std::string& log, const std::function<void()>& crash) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Set in the child only, and before the handlers are installed, so the parent's
        // environment stays as it was.
        setenv("TMPDIR", dir.c_str(), 1);
        install_crash_handlers();
        if (!log.empty()) set_panic_log_path(log);
        crash();
        // Reached only if the crash did not happen. It ends the child before it can run further
        // tests, and the normal exit then fails the signal check in the parent.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
}

// An exception that leaves a noexcept function ends the process through the terminate handler
// (a plain throw would be caught by the test framework).
[[noreturn]] void throw_uncaught(const char* message) noexcept { throw std::runtime_error(message); }

}  // namespace

// Times before 1970 are held at the epoch. The other rows cover leap days and the last second of a
// four-digit year.
TEST(CrashRecord, UtcTimeFormatTable) {
    struct Case {
        std::int64_t secs;
        const char* text;
    } cases[] = {
        {0, "1970-01-01 00:00:00 UTC"},
        {-5, "1970-01-01 00:00:00 UTC"},
        {951782400, "2000-02-29 00:00:00 UTC"},
        {1709251199, "2024-02-29 23:59:59 UTC"},
        {253402300799, "9999-12-31 23:59:59 UTC"},
    };
    char buf[64];
    for (const auto& c : cases) {
        format_utc(c.secs, buf);
        EXPECT_STREQ(buf, c.text);
    }
}

TEST(CrashRecord, UncaughtExceptionBeforeSetupGoesToTheTemporaryDirectory) {
    auto dir = temp_dir();
    crash_in_child(dir, "", [] { throw_uncaught("boom happened"); });
    auto text = slurp(dir + "/vek-agent-panic.log");
    EXPECT_NE(text.find("==== "), std::string::npos);
    // Version and processor are part of the expected text, so this line must change with them.
    EXPECT_NE(text.find(" UTC | vek-agent 1.5.1 | x86_64 ====\n"), std::string::npos);
    EXPECT_NE(text.find("\nthread:   main\n"), std::string::npos);
    EXPECT_NE(text.find("\nlocation: <unknown location>\n"), std::string::npos);
    EXPECT_NE(text.find("\nmessage:  boom happened\n\n"), std::string::npos);
    // One record only: the abort that follows the terminate handler writes nothing more.
    EXPECT_EQ(text.find("==== ", 1), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/vek-agent-panic.log").c_str(), &st), 0);
    // Only the owner may read or write the log.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CrashRecord, NonTextPayloadAndUnnamedThread) {
    auto dir = temp_dir();
    crash_in_child(dir, dir + "/panic.log", [] {
        // An int carries no message, and the new thread was given no name, so both fields fall
        // back to placeholders.
        std::thread t([] { throw 42; });
        t.join();
    });
    auto text = slurp(dir + "/panic.log");
    EXPECT_NE(text.find("thread:   <unnamed>\n"), std::string::npos);
    EXPECT_NE(text.find("message:  <non-string payload>\n"), std::string::npos);
}

TEST(CrashRecord, FatalSignalIsRecorded) {
    auto dir = temp_dir();
    crash_in_child(dir, dir + "/panic.log", [] { raise(SIGSEGV); });
    EXPECT_NE(slurp(dir + "/panic.log").find("message:  fatal signal SIGSEGV"), std::string::npos);
}

TEST(CrashRecord, RotatesAboveOneMebibyteOnly) {
    for (std::size_t size : {std::size_t{1048576}, std::size_t{1048577}}) {
        auto dir = temp_dir();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the fork.
        std::ofstream(dir + "/panic.log") << std::string(size, 'x');
        crash_in_child(dir, dir + "/panic.log", [] { throw_uncaught("r"); });
        auto text = slurp(dir + "/panic.log");
        if (size == 1048576) {
            // At exactly 1048576 bytes the old text stays in front; one byte more and the log
            // starts afresh with a record header.
            EXPECT_EQ(text.substr(0, size), std::string(size, 'x'));
        } else {
            EXPECT_TRUE(text.starts_with("==== "));
        }
    }
}

TEST(CrashRecord, NeverWritesThroughASymlink) {
    auto dir = temp_dir();
    std::ofstream(dir + "/target") << "keep";
    ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/panic.log").c_str()), 0);
    // The child must still die by a signal, so a refused log file may not keep the process from
    // ending.
    crash_in_child(dir, dir + "/panic.log", [] { throw_uncaught("r"); });
    EXPECT_EQ(slurp(dir + "/target"), "keep");
}
