/*
 * Lends a bounded number of connections to jobs in arrival order. acquire_async queues a job,
 * grant_to_first_waiter pairs the oldest one with an idle connection or a free slot, and
 * run_granted opens a connection if needed and runs the job on the blocking pool. When a lease
 * ends, give_back repeats the grant for the next in line. mu_ guards the queue, the idle list and
 * the counters. Whoever takes a waiter out of the queue under it must answer that job, so a grant,
 * a cancel, a time-out and a close cannot answer it twice.
 */
#include "host/plugins/sql/pool.h"

#include <algorithm>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "core/job_thread.h"
#include "core/runtime.h"

namespace vek::sql {
namespace {

constexpr std::string_view kTimerThreadName = "vek-sql-waits";

// A borrower's job runs off the thread that freed or refused its connection: that thread may
// be the main loop's or a statement's.
void fail_later(LeaseJob job, std::string_view text) {
    // The text is copied because the view may be gone when the job runs.
    blocking_pool().post([job = std::move(job), text = std::string(text)] { job(bare_error(text)); });
}

}  // namespace

PooledConnection::~PooledConnection() {
    if (!pool_ || !conn_) return;
    // A plugin call may have run BEGIN without COMMIT; neither its transaction nor a changed
    // setting may follow the connection to the next borrower.
    conn_->end_open_transaction();
    // The progress handler would otherwise stop the next borrower's statements when this call's
    // token is cancelled.
    conn_->set_cancel_token(nullptr);
    bool reusable = conn_->restore_settings();
    pool_->give_back(std::move(conn_), reusable);
}

std::shared_ptr<ConnectionPool> ConnectionPool::create(std::string path, PoolSettings settings) {
    return std::make_shared<ConnectionPool>(std::move(path), settings);
}

void ConnectionPool::acquire_async(LeaseJob job, CancelTokenPtr cancel) {
    std::optional<Grant> grant;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mu_);
        if (closed_) {
            fail_later(std::move(job), kPoolClosed);
            return;
        }
        id = next_waiter_++;
        waiters_.push_back({id, std::move(job), std::chrono::steady_clock::now() + settings_.acquire_timeout});
        // Waiters queue only while nothing is free, so a grant made now is this borrower's.
        grant = grant_to_first_waiter();
        if (!grant) watch_deadlines();
    }
    if (grant) {
        run_granted(std::move(*grant));
        return;
    }
    if (cancel) {
        // Registered without mu_ held, since drop_waiter locks it. If the grant has happened by
        // now, the id is no longer queued and drop_waiter does nothing. The weak pointer keeps the
        // token from holding the pool alive.
        cancel->on_cancel([pool = weak_from_this(), id] {
            if (auto self = pool.lock()) self->drop_waiter(id, kStatementCancelled);
        });
    }
}

// Blocks the calling thread until the job has run on the blocking pool, so a caller on that pool
// occupies one of its threads meanwhile.
Result<PooledConnection> ConnectionPool::acquire() {
    auto lease = std::make_shared<std::promise<Result<PooledConnection>>>();
    auto leased = lease->get_future();
    acquire_async([lease](Result<PooledConnection> conn) { lease->set_value(std::move(conn)); });
    return leased.get();
}

// The caller must hold mu_ and pass the grant to run_granted after releasing it.
std::optional<ConnectionPool::Grant> ConnectionPool::grant_to_first_waiter() {
    if (closed_ || waiters_.empty()) return std::nullopt;
    if (!idle_.empty()) {
        Grant grant{std::move(waiters_.front().job), std::move(idle_.back())};
        idle_.pop_back();
        waiters_.pop_front();
        return grant;
    }
    if (open_ >= settings_.max_connections) return std::nullopt;
    // The slot is counted before the connection exists, because opening happens later without the
    // lock. With a limit of 2 and one lent out, open_ goes from 1 to 2 and the next waiter stays
    // queued.
    ++open_;
    Grant grant{std::move(waiters_.front().job), nullptr};
    waiters_.pop_front();
    return grant;
}

void ConnectionPool::run_granted(Grant grant) {
    auto granted = std::make_shared<Grant>(std::move(grant));
    blocking_pool().post([self = shared_from_this(), granted] {
        auto conn = std::move(granted->conn);
        if (!conn) {
            auto opened = Connection::open(self->path_);
            if (!opened) {
                std::optional<Grant> next;
                {
                    std::lock_guard lock(self->mu_);
                    --self->open_;
                    // The freed slot must go on to the next waiter here: a failed open brings no
                    // connection back to trigger that grant.
                    next = self->grant_to_first_waiter();
                }
                if (next) self->run_granted(std::move(*next));
                granted->job(std::move(opened).take_error());
                return;
            }
            conn = std::move(*opened);
            conn->set_limits(self->settings_.limits);
        }
        granted->job(PooledConnection(self, std::move(conn)));
    });
}

void ConnectionPool::drop_waiter(std::uint64_t id, std::string_view text) {
    LeaseJob job;
    {
        std::lock_guard lock(mu_);
        auto it = std::find_if(waiters_.begin(), waiters_.end(), [id](const Waiter& w) { return w.id == id; });
        if (it == waiters_.end()) return;
        job = std::move(it->job);
        waiters_.erase(it);
    }
    fail_later(std::move(job), text);
}

void ConnectionPool::watch_deadlines() {
    if (timer_running_) return;
    timer_running_ = true;
    try {
        std::thread([self = shared_from_this()] { self->expire_waiters(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: waiters are still served as connections come back.
        timer_running_ = false;
    }
}

void ConnectionPool::expire_waiters() {
    name_current_thread(std::string(kTimerThreadName));
    std::unique_lock lock(mu_);
    while (!waiters_.empty()) {
        // One time-out for every waiter, in arrival order: the first in the queue ends first.
        auto deadline = waiters_.front().deadline;
        if (std::chrono::steady_clock::now() < deadline) {
            // The front can change during the wait, so it is read again. With a 30 s time-out,
            // waiters arriving at 0 s and 10 s and the first served at 5 s, the thread wakes at 30
            // s and sleeps on until 40 s.
            deadlines_changed_.wait_until(lock, deadline);
            continue;
        }
        auto job = std::move(waiters_.front().job);
        waiters_.pop_front();
        lock.unlock();
        fail_later(std::move(job), kPoolTimedOut);
        lock.lock();
    }
    // Cleared under the lock that saw the queue empty, so the next waiter to queue starts a new
    // thread.
    timer_running_ = false;
}

void ConnectionPool::give_back(std::unique_ptr<Connection> conn, bool reusable) {
    std::unique_ptr<Connection> dropped;
    std::optional<Grant> grant;
    {
        std::lock_guard lock(mu_);
        if (closed_ || !reusable) {
            dropped = std::move(conn);
            --open_;
        } else {
            idle_.push_back(std::move(conn));
        }
        grant = grant_to_first_waiter();
    }
    if (grant) run_granted(std::move(*grant));
}

void ConnectionPool::close() {
    std::vector<std::unique_ptr<Connection>> dropped;
    std::deque<Waiter> refused;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        // Lent connections stay counted until give_back closes them: with 4 open and 3 idle, open_
        // becomes 1.
        open_ -= idle_.size();
        dropped.swap(idle_);
        refused.swap(waiters_);
    }
    // Wakes the timer thread to see the empty queue and end, which releases its hold on the pool.
    deadlines_changed_.notify_all();
    for (auto& waiter : refused) fail_later(std::move(waiter.job), kPoolClosed);
}

bool ConnectionPool::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

std::size_t ConnectionPool::waiting() const {
    std::lock_guard lock(mu_);
    return waiters_.size();
}

}  // namespace vek::sql
