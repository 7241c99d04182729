/*
 * Ends the child trees on two routes: an exit hook, and a detached thread that blocks on a pipe
 * until the signal handler sends it a byte. That byte is the signal number, which the thread
 * raises again once the trees are ended.
 */
#include "shell/env/process_lifetime.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "core/job_thread.h"
#include "shell/env/process_tree.h"

namespace vek::shell {
namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the thread that does the work a handler may not do (reading
// /proc, allocating).
int g_signal_pipe_write = -1;

void on_termination_signal(int sig) {
    // write may change errno, which the interrupted code may be about to read.
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    (void)!::write(g_signal_pipe_write, &byte, 1);
    errno = saved;
}

void end_then_die(int read_fd) {
    name_current_thread("vek-signals");
    unsigned char byte = 0;
    for (;;) {
        ssize_t n = ::read(read_fd, &byte, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return;
    }
    int sig = byte;
    end_all_process_trees();
    // The default action must be back before the kill, or the handler would catch the signal again
    // and the process would live on.
    std::signal(sig, SIG_DFL);
    ::kill(::getpid(), sig);
}

void end_all_at_exit() { end_all_process_trees(); }

}  // namespace

void end_child_trees_with_application() {
    static std::once_flag once;
    std::call_once(once, [] {
        adopt_orphaned_descendants();
        std::atexit(end_all_at_exit);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        // Set before the handlers are installed, since they write to it.
        g_signal_pipe_write = fds[1];
        std::thread(end_then_die, fds[0]).detach();
        struct sigaction sa {};
        sa.sa_handler = on_termination_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : kTerminationSignals) ::sigaction(sig, &sa, nullptr);
    });
}

}  // namespace vek::shell
