// A small pool of connections on one SQLite file: each borrower holds one connection
// exclusively until its lease ends; a closed pool refuses new borrowers while leases that
// are out finish their work. Borrowers that find every connection lent out wait in a queue
// without a thread of their own: the connection that comes back is handed to the first of
// them on the blocking pool, and one timer thread fails those whose wait ran out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/result.h"
#include "host/plugins/sql/connection.h"

namespace vek::sql {

inline constexpr std::string_view kPoolTimedOut = "pool timed out while waiting for an open connection";
inline constexpr std::string_view kPoolClosed = "attempted to acquire a connection on a closed pool";

struct PoolSettings {
    std::size_t max_connections = 4;
    std::chrono::milliseconds acquire_timeout{30'000};
    // The bounds of every statement run on the pool's connections.
    StatementLimits limits{};
};

class ConnectionPool;

// One borrowed connection; goes back to its pool when the lease ends.
class PooledConnection {
public:
    PooledConnection(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> conn)
        : pool_(std::move(pool)), conn_(std::move(conn)) {}
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&&) = delete;
    ~PooledConnection();

    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

private:
    std::shared_ptr<ConnectionPool> pool_;
    std::unique_ptr<Connection> conn_;
};

// What a borrower runs once the pool has a connection for it, or its failure text. It runs on
// the blocking pool and must not throw.
using LeaseJob = std::function<void(Result<PooledConnection>)>;

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
public:
    static std::shared_ptr<ConnectionPool> create(std::string path, PoolSettings settings = {});

    // Runs `job` on the blocking pool with a connection as soon as one is idle or may be
    // opened; meanwhile the borrower waits in the queue, holding no thread. The job gets the
    // time-out text when no connection came within the acquire time-out, the closed-pool
    // text when the pool closes first, and "cancelled" when `cancel` is cancelled first.
    void acquire_async(LeaseJob job, CancelTokenPtr cancel = nullptr);
    // The same, waited for on the calling thread (loading a database, tests).
    Result<PooledConnection> acquire();
    // Refuses later borrowers and drops idle connections; leases out close on return.
    void close();
    bool closed() const;
    const std::string& path() const { return path_; }
    // Borrowers waiting in the queue now.
    std::size_t waiting() const;

    // Used by PooledConnection: an idle connection again, or closed when not reusable.
    void give_back(std::unique_ptr<Connection> conn, bool reusable);

    ConnectionPool(std::string path, PoolSettings settings) : path_(std::move(path)), settings_(settings) {}

private:
    struct Waiter {
        std::uint64_t id;
        LeaseJob job;
        std::chrono::steady_clock::time_point deadline;
    };
    // What a borrower is handed: an idle connection, or leave to open one (null).
    struct Grant {
        LeaseJob job;
        std::unique_ptr<Connection> conn;
    };

    // mu_ held. An idle connection or a new one's place for the first waiter, if there is one.
    std::optional<Grant> grant_to_first_waiter();
    // Runs the borrower's job on the blocking pool, opening its connection there when needed.
    void run_granted(Grant grant);
    // Fails the waiter with `text` when it is still queued.
    void drop_waiter(std::uint64_t id, std::string_view text);
    // mu_ held. Starts the timer thread unless it runs.
    void watch_deadlines();
    void expire_waiters();

    std::string path_;
    PoolSettings settings_;
    mutable std::mutex mu_;
    std::condition_variable deadlines_changed_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::deque<Waiter> waiters_;
    std::uint64_t next_waiter_ = 0;
    bool timer_running_ = false;
    std::size_t open_ = 0;
    bool closed_ = false;
};

}  // namespace vek::sql
