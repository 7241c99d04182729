/*
 * Keeps the map of open pools behind one lock held for map work alone: callers get shared
 * ownership, and a pool taken out is closed after the lock is released.
 */
#include "host/plugins/sql/databases.h"

#include <mutex>

namespace vek::sql {

std::shared_ptr<ConnectionPool> OpenDatabases::find(std::string_view name) const {
    std::shared_lock lock(mu_);
    auto it = pools_.find(name);
    return it == pools_.end() ? nullptr : it->second;
}

std::shared_ptr<ConnectionPool> OpenDatabases::insert(const std::string& name, std::shared_ptr<ConnectionPool> pool) {
    std::unique_lock lock(mu_);
    // emplace leaves an existing entry alone, so of two racing loads the first pool stays and both
    // callers get it.
    auto [it, added] = pools_.emplace(name, std::move(pool));
    return it->second;
}

bool OpenDatabases::close(std::string_view name) {
    std::shared_ptr<ConnectionPool> pool;
    {
        std::unique_lock lock(mu_);
        auto it = pools_.find(name);
        if (it == pools_.end()) return false;
        pool = std::move(it->second);
        pools_.erase(it);
    }
    // Closing outside the lock keeps lookups of other names from waiting for it.
    pool->close();
    return true;
}

std::vector<std::string> OpenDatabases::close_all() {
    std::map<std::string, std::shared_ptr<ConnectionPool>, std::less<>> taken;
    {
        std::unique_lock lock(mu_);
        taken.swap(pools_);
    }
    std::vector<std::string> names;
    for (auto& [name, pool] : taken) {
        pool->close();
        names.push_back(name);
    }
    return names;
}

OpenDatabases& open_databases() {
    static OpenDatabases table;
    return table;
}

}  // namespace vek::sql
