// Answers a database command from a pooled connection: the call waits for its connection in
// the pool's queue without holding a thread, runs on the blocking pool once it has one, and
// can be stopped by the page through native_cancel with the call's cancel id, whether it is
// still waiting or already running a statement.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/plugins/sql/pool.h"
#include "ipc/call.h"

namespace vek::sql {

using ConnectionWork = std::function<ipc::Answer(Connection&)>;

// Runs `work` on a connection of `pool` and answers with what it returns; the connection is
// back in the pool before the answer goes out.
void answer_on_connection(ConnectionPool& pool, std::optional<std::string> cancel_id, ConnectionWork work,
                          ipc::Responder respond);

}  // namespace vek::sql
