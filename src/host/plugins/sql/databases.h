// The SQL plugin's process-wide table of open databases: the name the interface loaded a
// database under ("sqlite:vek-agent.db") mapped to the connection pool on its file, behind a
// read-write lock. sql_batch looks a name up here and borrows a connection from the pool.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/plugins/sql/pool.h"

namespace vek::sql {

class OpenDatabases {
public:
    // The pool under `name`, or null. The lock is held only for the lookup.
    std::shared_ptr<ConnectionPool> find(std::string_view name) const;
    // Adds the pool unless one is already open under `name`; answers the pool that is open.
    std::shared_ptr<ConnectionPool> insert(const std::string& name, std::shared_ptr<ConnectionPool> pool);
    // Removes and closes the named pool; false when the name was not open.
    bool close(std::string_view name);
    // Removes and closes every pool; answers the names that were open.
    std::vector<std::string> close_all();

private:
    mutable std::shared_mutex mu_;
    std::map<std::string, std::shared_ptr<ConnectionPool>, std::less<>> pools_;
};

// The one table the plugin commands and sql_batch share.
OpenDatabases& open_databases();

}  // namespace vek::sql
