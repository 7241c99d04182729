#include "shell/runner/stdin_feeder.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace vek::shell {
namespace {

constexpr int kPollStepMs = 100;

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// While alive, SIGPIPE raised by this thread's writes stays pending instead of ending the
// process; whatever is pending is consumed before the mask is restored.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~SigpipeBlock() {
        timespec zero{0, 0};
        while (sigtimedwait(&set_, nullptr, &zero) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t set_{};
    sigset_t old_{};
};

// False once the pipe stayed full past the deadline.
bool wait_writable(int fd, const ReaderControl& control) {
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        int r = poll(&p, 1, kPollStepMs);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;  // let write report the failure
        auto deadline = control.give_up_at_ns.load();
        if (r == 0 && deadline != 0 && steady_ns() >= deadline) return false;
    }
}

}  // namespace

void feed_child_stdin(std::string payload, UniqueFd fd, const ReaderControl& control) {
    if (!fd.valid()) return;
    SigpipeBlock block;
    int flags = fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    std::size_t done = 0;
    while (done < payload.size()) {
        ssize_t n = write(fd.get(), payload.data() + done, payload.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_writable(fd.get(), control)) break;
            continue;
        }
        break;  // EPIPE and the like: the child does not want the rest
    }
    fd.reset();
    payload.clear();
    payload.shrink_to_fit();
}

StdinFeeder::StdinFeeder(std::string payload, UniqueFd fd) : control_(std::make_shared<ReaderControl>()) {
    thread_ = std::thread([control = control_, payload = std::move(payload), fd = std::move(fd)]() mutable {
        try {
            feed_child_stdin(std::move(payload), std::move(fd), *control);
        } catch (...) {
            // A failed feed only means the child read less; its run goes on.
        }
    });
}

StdinFeeder::~StdinFeeder() {
    if (thread_.joinable()) thread_.detach();
}

void StdinFeeder::give_up_after(std::chrono::milliseconds grace) {
    if (control_) shell::give_up_after(*control_, grace);
}

void StdinFeeder::join() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace vek::shell
