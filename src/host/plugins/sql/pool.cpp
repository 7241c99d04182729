#include "host/plugins/sql/pool.h"

namespace vek::sql {

PooledConnection::~PooledConnection() {
    if (!pool_ || !conn_) return;
    // A plugin call may have run BEGIN without COMMIT; neither its transaction nor a changed
    // setting may follow the connection to the next borrower.
    conn_->end_open_transaction();
    bool reusable = conn_->restore_settings();
    pool_->give_back(std::move(conn_), reusable);
}

std::shared_ptr<ConnectionPool> ConnectionPool::create(std::string path, PoolSettings settings) {
    return std::make_shared<ConnectionPool>(std::move(path), settings);
}

Result<PooledConnection> ConnectionPool::acquire() {
    auto deadline = std::chrono::steady_clock::now() + settings_.acquire_timeout;
    std::unique_lock lock(mu_);
    for (;;) {
        if (closed_) return bare_error(std::string(kPoolClosed));
        if (!idle_.empty()) {
            auto conn = std::move(idle_.back());
            idle_.pop_back();
            return PooledConnection(shared_from_this(), std::move(conn));
        }
        if (open_ < settings_.max_connections) break;
        if (available_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() && !closed_ &&
            open_ >= settings_.max_connections) {
            return bare_error(std::string(kPoolTimedOut));
        }
    }
    ++open_;
    lock.unlock();
    auto conn = Connection::open(path_);
    if (!conn) {
        std::lock_guard relock(mu_);
        --open_;
        available_.notify_one();
        return std::move(conn).take_error();
    }
    return PooledConnection(shared_from_this(), std::move(*conn));
}

void ConnectionPool::give_back(std::unique_ptr<Connection> conn, bool reusable) {
    std::unique_ptr<Connection> dropped;
    {
        std::lock_guard lock(mu_);
        if (closed_ || !reusable) {
            dropped = std::move(conn);
            --open_;
        } else {
            idle_.push_back(std::move(conn));
        }
    }
    available_.notify_one();
}

void ConnectionPool::close() {
    std::vector<std::unique_ptr<Connection>> dropped;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        open_ -= idle_.size();
        dropped.swap(idle_);
    }
    available_.notify_all();
}

bool ConnectionPool::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

}  // namespace vek::sql
