// A small pool of connections on one SQLite file: each borrower holds one connection
// exclusively until its lease ends; a closed pool refuses new borrowers while leases that
// are out finish their work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "host/plugins/sql/connection.h"

namespace vek::sql {

inline constexpr std::string_view kPoolTimedOut = "pool timed out while waiting for an open connection";
inline constexpr std::string_view kPoolClosed = "attempted to acquire a connection on a closed pool";

struct PoolSettings {
    std::size_t max_connections = 4;
    std::chrono::milliseconds acquire_timeout{30'000};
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

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
public:
    static std::shared_ptr<ConnectionPool> create(std::string path, PoolSettings settings = {});

    // Waits up to the acquire time-out for an idle connection or room to open one.
    Result<PooledConnection> acquire();
    // Refuses later borrowers and drops idle connections; leases out close on return.
    void close();
    bool closed() const;
    const std::string& path() const { return path_; }

    // Used by PooledConnection: an idle connection again, or closed when not reusable.
    void give_back(std::unique_ptr<Connection> conn, bool reusable);

    ConnectionPool(std::string path, PoolSettings settings) : path_(std::move(path)), settings_(settings) {}

private:
    std::string path_;
    PoolSettings settings_;
    mutable std::mutex mu_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::size_t open_ = 0;
    bool closed_ = false;
};

}  // namespace vek::sql
