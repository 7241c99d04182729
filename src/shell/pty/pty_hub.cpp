#include "shell/pty/pty_hub.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "core/job_thread.h"
#include "shell/pty/pty_threads.h"
#include "shell/pty/read_ahead.h"

namespace vek::shell {
namespace {

using Clock = std::chrono::steady_clock;

// The prompt test counts whole seconds of silence: it is made a little after they have passed.
constexpr auto kPromptLookMargin = std::chrono::milliseconds(100);
// Silence that was not yet long enough by the summary's copy is looked at again this much later.
constexpr auto kPromptRecheck = std::chrono::seconds(1);
// Under a flood the events go out in batches of about this size.
constexpr std::size_t kFloodEventBytes = 65536;
constexpr int kMaxEvents = 64;
// Reads of one terminal per readiness, before the watcher turns to the others.
constexpr int kReadsPerWake = 4;

struct PtyRun;

struct Watch {
    enum class Kind { Output, Shell };
    Kind kind;
    PtyRun* run;
};

// One session as the hub runs it.
struct PtyRun {
    PtyRun(PtySessionPtr s, AppHostPtr h, UniqueFd r, pid_t sh, UniqueFd p)
        : session(std::move(s)), host(std::move(h)), reader(std::move(r)), shell(sh), pidfd(std::move(p)) {}

    const PtySessionPtr session;
    const AppHostPtr host;
    const UniqueFd reader;
    const pid_t shell;
    const UniqueFd pidfd;
    ReadAheadRing ring{kPtyReadAhead, kPtyReadBuffer};
    Watch output_watch{Watch::Kind::Output, this};
    Watch shell_watch{Watch::Kind::Shell, this};

    // Set by the watcher, taken by the turns.
    std::atomic<bool> reading_paused{false};
    std::atomic<bool> shell_ended{false};
    // 0: idle; 1: queued or in its turn; 2: in its turn, and wanted again after it.
    std::atomic<int> turn{0};

    // The watcher's own. A paused terminal is out of the epoll set altogether: a hung-up one
    // would otherwise report its hangup again and again while the ring is full.
    bool output_watched = false;
    bool output_registered = false;
    bool shell_watched = false;

    // The turns' own: one turn at a time.
    PtyDataBatch batch;
    bool model_failed = false;
    std::optional<Result<ExitStatus>> status;
    Clock::time_point idle_until;
    Clock::time_point drain_cap;
    std::uint64_t parsed_seen = 0;
    Clock::time_point prompt_due = Clock::now() + kPromptSilence + kPromptLookMargin;
    bool prompt_settled = false;
    std::optional<Clock::time_point> next_timer;
    bool closed = false;
};

using PtyRunPtr = std::shared_ptr<PtyRun>;

struct Timer {
    Clock::time_point at;
    std::weak_ptr<PtyRun> run;
    bool operator>(const Timer& other) const { return at > other.at; }
};

class PtyHub {
public:
    PtyHub() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;
        (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev);
        std::thread([this] { watch_loop(); }).detach();
        for (unsigned i = 0; i < kPtyWorkers; ++i) std::thread([this] { work_loop(); }).detach();
    }

    void add(const PtyRunPtr& run) {
        ++count_;
        post([this, run] {
            runs_[run.get()] = run;
            run->output_watched = control(EPOLL_CTL_ADD, run->reader.get(), EPOLLIN, &run->output_watch);
            run->output_registered = run->output_watched;
            run->shell_watched = control(EPOLL_CTL_ADD, run->pidfd.get(), EPOLLIN, &run->shell_watch);
            // Without a pidfd to watch the shell's end would never be seen: take it as ended, and
            // let the turn wait for it.
            if (!run->shell_watched) run->shell_ended = true;
        });
        schedule(run);
    }

    void schedule(const PtyRunPtr& run) {
        int state = run->turn.load();
        for (;;) {
            if (state == 2) return;
            int next = state == 0 ? 1 : 2;
            if (run->turn.compare_exchange_weak(state, next)) break;
        }
        if (state != 0) return;
        {
            std::lock_guard lock(queue_mu_);
            queue_.push_back(run);
        }
        queue_cv_.notify_one();
    }

    // A turn for the run at `at` at the latest; called from its own turn.
    void turn_at(const PtyRunPtr& run, Clock::time_point at) {
        if (run->next_timer && *run->next_timer <= at) return;
        run->next_timer = at;
        post([this, timer = Timer{at, run}] { timers_.push(timer); });
    }

    void resume_output(const PtyRunPtr& run) {
        post([this, run] { register_output(*run); });
    }

    void retire(const PtyRunPtr& run) {
        post([this, run] {
            if (run->output_watched) stop_watching_output(*run);
            if (run->shell_watched) (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, run->pidfd.get(), nullptr);
            run->shell_watched = false;
            runs_.erase(run.get());
            --count_;
        });
    }

    std::size_t count() const { return count_.load(); }

private:
    bool control(int op, int fd, std::uint32_t events, Watch* watch) {
        epoll_event ev{};
        ev.events = events;
        ev.data.ptr = watch;
        return ::epoll_ctl(epoll_.get(), op, fd, &ev) == 0;
    }

    void post(std::function<void()> command) {
        {
            std::lock_guard lock(commands_mu_);
            commands_.push_back(std::move(command));
        }
        std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }

    void watch_loop() {
        name_current_thread("vek-pty-watch");
        epoll_event events[kMaxEvents];
        for (;;) {
            int n = ::epoll_wait(epoll_.get(), events, kMaxEvents, timeout_ms());
            for (int i = 0; i < n; ++i) {
                auto* watch = static_cast<Watch*>(events[i].data.ptr);
                if (watch == nullptr) {
                    std::uint64_t count = 0;
                    (void)!::read(wake_.get(), &count, sizeof count);
                } else if (watch->kind == Watch::Kind::Output) {
                    read_output(*watch->run);
                } else {
                    shell_ended(*watch->run);
                }
            }
            run_commands();
            fire_timers();
        }
    }

    int timeout_ms() {
        if (timers_.empty()) return -1;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(timers_.top().at - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }

    void run_commands() {
        std::vector<std::function<void()>> commands;
        {
            std::lock_guard lock(commands_mu_);
            commands.swap(commands_);
        }
        for (auto& command : commands) command();
    }

    void fire_timers() {
        auto now = Clock::now();
        while (!timers_.empty() && timers_.top().at <= now) {
            auto run = timers_.top().run.lock();
            timers_.pop();
            if (run) schedule(run);
        }
    }

    PtyRunPtr shared(PtyRun& run) {
        auto it = runs_.find(&run);
        return it == runs_.end() ? nullptr : it->second;
    }

    // Reads what the terminal holds into the run's ring, a few reads at a time. A full ring
    // stops the watching until a turn has made room.
    void read_output(PtyRun& run) {
        bool took = false;
        for (int i = 0; i < kReadsPerWake; ++i) {
            auto room = run.ring.room_now();
            if (room.empty()) {
                pause_output(run);
                break;
            }
            ssize_t n = ::read(run.reader.get(), room.data(), std::min(room.size(), kPtyReadBuffer));
            if (n > 0) {
                run.ring.commit(static_cast<std::size_t>(n));
                took = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            // The terminal's end (EIO once its last holder has gone), or an error.
            run.ring.close();
            stop_watching_output(run);
            took = true;
            break;
        }
        if (!took) return;
        if (auto ptr = shared(run)) schedule(ptr);
    }

    // Whichever side sees room first after the pause turns the watching back on, exactly once.
    void pause_output(PtyRun& run) {
        unregister_output(run);
        run.reading_paused = true;
        if (!run.ring.room_now().empty() && run.reading_paused.exchange(false)) register_output(run);
    }

    void register_output(PtyRun& run) {
        if (!run.output_watched || run.output_registered) return;
        run.output_registered = control(EPOLL_CTL_ADD, run.reader.get(), EPOLLIN, &run.output_watch);
    }

    void unregister_output(PtyRun& run) {
        if (!run.output_registered) return;
        (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, run.reader.get(), nullptr);
        run.output_registered = false;
    }

    void stop_watching_output(PtyRun& run) {
        unregister_output(run);
        run.output_watched = false;
    }

    void shell_ended(PtyRun& run) {
        (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, run.pidfd.get(), nullptr);
        run.shell_watched = false;
        run.shell_ended = true;
        if (auto ptr = shared(run)) schedule(ptr);
    }

    void work_loop();
    bool run_turn(const PtyRunPtr& run);

    UniqueFd epoll_;
    UniqueFd wake_;
    std::atomic<std::size_t> count_{0};

    std::mutex commands_mu_;
    std::vector<std::function<void()>> commands_;

    // The watcher's own.
    std::map<PtyRun*, PtyRunPtr> runs_;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;

    std::mutex queue_mu_;
    std::condition_variable queue_cv_;
    std::deque<PtyRunPtr> queue_;
};

PtyHub& hub() {
    static auto* h = new PtyHub;  // NOLINT: its threads outlive every static destructor
    return *h;
}

// Takes what the ring holds through the terminal model, up to a turn's budget; true when more
// waits.
bool take_output(PtyHub& hub, const PtyRunPtr& run_ptr) {
    PtyRun& run = *run_ptr;
    std::size_t taken = 0;
    while (taken < kTurnBudget) {
        auto chunk = run.ring.bytes_ready(kPtyReadBuffer);
        if (chunk.empty()) break;
        if (!run.model_failed) {
            try {
                feed_terminal_output(*run.session, chunk);
                run.batch.take(std::string(chunk));
            } catch (...) {
                // A failure inside the state lock poisoned it; the session reads as unavailable.
                mark_summary_unreadable(*run.session);
                run.model_failed = true;
            }
        }
        run.ring.consume(chunk.size());
        taken += chunk.size();
        if (run.reading_paused.exchange(false)) hub.resume_output(run_ptr);
        if (run.batch.size() >= kFloodEventBytes) run.batch.flush(run.host.get(), run.session->run_id);
    }
    if (taken > 0) {
        run.prompt_due = Clock::now() + kPromptSilence + kPromptLookMargin;
        run.prompt_settled = false;
    }
    return taken >= kTurnBudget && !run.ring.bytes_ready(1).empty();
}

// "pty-waiting-input" once the program has been silent long enough, looked at when the
// silence is due rather than polled.
void look_for_prompt(PtyHub& hub, const PtyRunPtr& run_ptr, Clock::time_point now) {
    PtyRun& run = *run_ptr;
    if (run.prompt_settled || run.status || !run.host || !run.batch.empty()) return;
    if (now < run.prompt_due) {
        hub.turn_at(run_ptr, run.prompt_due);
        return;
    }
    run.prompt_settled = report_waiting_input(*run.host, *run.session);
    if (!run.prompt_settled) {
        run.prompt_due = now + kPromptRecheck;
        hub.turn_at(run_ptr, run.prompt_due);
    }
}

// Once the shell has ended, the reader still has what it wrote just before: it is waited for
// while it makes progress, with a short grace when it stalls (only something that escaped the
// group still holds the terminal then) and a cap in any case. True once the session is closed.
bool close_when_drained(PtyHub& hub, const PtyRunPtr& run_ptr, bool drained, Clock::time_point now) {
    PtyRun& run = *run_ptr;
    std::uint64_t parsed = bytes_parsed(*run.session);
    if (parsed != run.parsed_seen) {
        run.parsed_seen = parsed;
        run.idle_until = now + kReaderDrainWait;
    }
    if (!drained && now < run.idle_until && now < run.drain_cap) {
        hub.turn_at(run_ptr, std::min(run.idle_until, run.drain_cap));
        return false;
    }
    run.batch.flush(run.host.get(), run.session->run_id);
    close_pty_session(*run.session, run.host.get(), *run.status);
    run.closed = true;
    hub.retire(run_ptr);
    return true;
}

bool PtyHub::run_turn(const PtyRunPtr& run_ptr) {
    PtyRun& run = *run_ptr;
    if (run.closed) return false;
    auto now = Clock::now();
    if (run.next_timer && *run.next_timer <= now) run.next_timer.reset();
    if (run.shell_ended && !run.status) {
        run.status = reap_pty_shell(*run.session, run.shell);
        now = Clock::now();
        run.idle_until = now + kReaderDrainWait;
        run.drain_cap = now + kReaderDrainCap;
        run.parsed_seen = bytes_parsed(*run.session);
    }
    bool more = take_output(*this, run_ptr);
    bool drained = run.ring.drained();
    if (drained) run.session->reader_done = true;
    now = Clock::now();
    if (run.status && close_when_drained(*this, run_ptr, drained, now)) return false;
    if (auto due = run.batch.due_at()) {
        if (*due <= now || drained) run.batch.flush(run.host.get(), run.session->run_id);
        else turn_at(run_ptr, *due);
    }
    look_for_prompt(*this, run_ptr, now);
    return more;
}

// Turns run one session at a time on a worker; a session with more output than a turn's
// budget goes to the back of the queue, so a flood never starves the others.
void PtyHub::work_loop() {
    name_current_thread("vek-pty-work");
    for (;;) {
        PtyRunPtr run;
        {
            std::unique_lock lock(queue_mu_);
            queue_cv_.wait(lock, [this] { return !queue_.empty(); });
            run = std::move(queue_.front());
            queue_.pop_front();
        }
        bool more = false;
        try {
            more = run_turn(run);
        } catch (...) {
            // A turn never takes its worker down; the session's own stores say what failed.
        }
        int state = 1;
        if (!more && run->turn.compare_exchange_strong(state, 0)) continue;
        run->turn = 1;
        {
            std::lock_guard lock(queue_mu_);
            queue_.push_back(std::move(run));
        }
        queue_cv_.notify_one();
    }
}

}  // namespace

void watch_pty_session(PtySessionPtr session, AppHostPtr host, UniqueFd reader, pid_t shell, UniqueFd pidfd,
                       std::string banner) {
    auto run = std::make_shared<PtyRun>(std::move(session), std::move(host), std::move(reader), shell, std::move(pidfd));
    if (!banner.empty()) run->batch.take(std::move(banner));
    hub().add(run);
}

std::size_t watched_pty_sessions() { return hub().count(); }

}  // namespace vek::shell
