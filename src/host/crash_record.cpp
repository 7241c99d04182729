/*
 * Writes a short text record when the process dies. Installing the handlers prepares whatever the
 * signal path cannot build for itself, the fallback path and the process name, in fixed global
 * buffers; setup may later name the real log. An uncaught exception arrives through the terminate
 * handler and a fatal signal through the signal handler, and both meet in one writer that formats
 * on the stack and appends with plain system calls. Each path then lets the process die.
 */
#include "host/crash_record.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <typeinfo>
#include <unistd.h>

#include "core/paths.h"

namespace vek::host {
namespace {

constexpr std::size_t kPathMax = 4096;
constexpr off_t kRotateAbove = 1048576;  // a larger log starts afresh
char g_log_path[kPathMax];
std::atomic<bool> g_log_path_set{false};
char g_fallback_path[kPathMax];
char g_process_name[17];
std::terminate_handler g_previous_terminate = nullptr;

// Small append-only buffer on the stack: no allocation in a signal handler.
struct Buf {
    char data[8192];
    std::size_t len = 0;
    // Text beyond the buffer is cut without notice, so a very long message loses its end and the
    // record's closing blank line.
    void add(const char* s) {
        while (*s && len < sizeof data) data[len++] = *s++;
    }
    // Digits are collected from the last to the first, padded with zeros, then copied out in
    // reverse: 7 with width 2 becomes "07". The width does not count the minus sign.
    void add_int(long long v, int width) {
        char tmp[24];
        int n = 0;
        bool neg = v < 0;
        // Negating as unsigned keeps the lowest long long, which has no positive counterpart, from
        // overflowing.
        unsigned long long u = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            tmp[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        while (n < width) tmp[n++] = '0';
        if (neg) tmp[n++] = '-';
        while (n > 0 && len < sizeof data) data[len++] = tmp[--n];
    }
};

void thread_name(char* out) {
    // On Linux the main thread's id equals the process id.
    if (getpid() == static_cast<pid_t>(syscall(SYS_gettid))) {
        std::strcpy(out, "main");
        return;
    }
    char name[17] = {0};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    // Threads nobody named carry the process's own name.
    if (name[0] == 0 || std::strcmp(name, g_process_name) == 0) {
        std::strcpy(out, "<unnamed>");
    } else {
        std::strcpy(out, name);
    }
}

void on_fatal_signal(int sig) {
    const char* what = "fatal signal";
    switch (sig) {
        case SIGSEGV: what = "fatal signal SIGSEGV (segmentation fault)"; break;
        case SIGBUS: what = "fatal signal SIGBUS (bus error)"; break;
        case SIGFPE: what = "fatal signal SIGFPE (arithmetic error)"; break;
        case SIGILL: what = "fatal signal SIGILL (illegal instruction)"; break;
        case SIGABRT: what = "fatal signal SIGABRT (abort)"; break;
    }
    write_crash_record("<unknown location>", what);
    // With the default action back in place, the raised signal ends the process under its own
    // number, so the parent sees the true cause. It is blocked while this handler runs and is
    // delivered on return.
    signal(sig, SIG_DFL);
    raise(sig);
}

std::atomic<bool> g_in_terminate{false};

void on_terminate() {
    // Only the first caller writes a record; a second thread, or a terminate raised while
    // recording, goes straight on to the end.
    if (!g_in_terminate.exchange(true)) {
        const char* message = "<non-string payload>";
        std::string text;
        if (auto ex = std::current_exception()) {
            try {
                std::rethrow_exception(ex);
            } catch (const std::exception& e) {
                // Copied because the text must outlive the catch block until the record is
                // written.
                text = e.what();
                message = text.c_str();
            } catch (const std::string& s) {
                text = s;
                message = text.c_str();
            } catch (const char* s) {
                message = s;
            } catch (...) {
            }
        } else {
            message = "terminate called without an active exception";
        }
        // Keep the abort that follows from writing a second record.
        signal(SIGABRT, SIG_DFL);
        write_crash_record("<unknown location>", message);
    }
    if (g_previous_terminate) g_previous_terminate();
    // A terminate handler must not return, so this covers a previous handler that is absent or
    // comes back.
    std::abort();
}

}  // namespace

void format_utc(std::int64_t secs, char* out) {
    if (secs < 0) secs = 0;
    std::int64_t days = secs / 86400, rem = secs % 86400;
    // Civil date from days since 1970-01-01 in 400-year eras starting 0000-03-01.
    std::int64_t z = days + 719468;
    // Worked for second 0: z = 719468 gives era 4 and day 135080 of it, year 369 of the era and
    // day 306 of that year. Month index 10 counted from March is January, day 1, and the year 1969
    // moves on to 1970.
    std::int64_t era = z / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // Years are counted from March so that a leap day falls last; January and February therefore
    // belong to the next civil year.
    if (m <= 2) ++y;
    Buf b;
    b.add_int(y, 4), b.add("-"), b.add_int(m, 2), b.add("-"), b.add_int(d, 2), b.add(" ");
    b.add_int(rem / 3600, 2), b.add(":"), b.add_int(rem % 3600 / 60, 2), b.add(":"), b.add_int(rem % 60, 2);
    b.add(" UTC");
    std::memcpy(out, b.data, b.len);
    out[b.len] = 0;
}

void set_panic_log_path(const std::string& path) {
    // The first path stays: the buffer is not rewritten while a handler might be reading it. A
    // path too long is ignored, which leaves the fallback in use.
    if (g_log_path_set.load() || path.size() >= kPathMax) return;
    std::memcpy(g_log_path, path.c_str(), path.size() + 1);
    // Set after the copy, so whoever sees the flag also sees the whole path.
    g_log_path_set.store(true);
}

void write_crash_record(const char* location, const char* message) {
    const char* path = g_log_path_set.load() ? g_log_path : g_fallback_path;
    // Empty when no log was named and no fallback was stored; there is then nowhere to write.
    if (path[0] == 0) return;
    struct stat st {};
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, and lstat
    // below likewise measures the link itself.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    // A log above 1 MiB is cut so the record starts a fresh file.
    flags |= (lstat(path, &st) == 0 && st.st_size > kRotateAbove) ? O_TRUNC : O_APPEND;
    int fd = open(path, flags, 0600);
    if (fd < 0) return;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    char when[48];
    format_utc(ts.tv_sec, when);
    char thread[24];
    thread_name(thread);
    Buf b;
    b.add("==== "), b.add(when), b.add(" | vek-agent " VEK_APP_VERSION " | x86_64 ====\n");
    b.add("thread:   "), b.add(thread), b.add("\n");
    b.add("location: "), b.add(location), b.add("\n");
    b.add("message:  "), b.add(message), b.add("\n\n");
    std::size_t off = 0;
    // A write may take only part of the record, so the rest is offered again; an error gives up
    // quietly.
    while (off < b.len) {
        ssize_t n = write(fd, b.data + off, b.len - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    close(fd);
}

void install_crash_handlers() {
    const char* tmp = getenv("TMPDIR");
    std::string fallback = join_path(tmp && *tmp ? tmp : "/tmp", "vek-agent-panic.log");
    // Joined now because the signal handler must not allocate.
    if (fallback.size() < kPathMax) std::memcpy(g_fallback_path, fallback.c_str(), fallback.size() + 1);
    // Reads the calling thread's name, so this belongs on the main thread before others start:
    // threads without a name inherit this one and are recognised by it.
    prctl(PR_GET_NAME, g_process_name, 0, 0, 0);
    g_previous_terminate = std::set_terminate(on_terminate);
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    // Each handler is reset as it fires, so a repeat of the same signal takes the default action
    // instead of recording again.
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

}  // namespace vek::host
