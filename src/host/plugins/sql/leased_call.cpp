/*
 * Turns a lease that arrives later into one answer: an error when none was granted, the cancelled
 * text when the call was stopped before its work began, otherwise what the work returned.
 */
#include "host/plugins/sql/leased_call.h"

#include "core/cancel.h"
#include "ipc/command_table.h"

namespace vek::sql {

void answer_on_connection(ConnectionPool& pool, std::optional<std::string> cancel_id, ConnectionWork work,
                          ipc::Responder respond) {
    // Registered for the whole call: a cancel reaches the wait as well as the statements.
    auto registration = std::make_shared<CancelRegistration>(cancel_register(std::move(cancel_id)));
    CancelTokenPtr token = registration->token();
    pool.acquire_async(
        [registration, work = std::move(work), respond = std::move(respond)](Result<PooledConnection> lease) {
            if (!lease) {
                respond(ipc::Answer::error(lease.error()));
                return;
            }
            const auto& token = registration->token();
            // Stands when the cancel came after the connection was granted but before the work
            // started.
            ipc::Answer answer = ipc::Answer::error(std::string(kStatementCancelled));
            {
                // This scope ends the lease before respond runs, so a follow-up call can find the
                // connection free.
                PooledConnection conn = std::move(*lease);
                if (!token->cancelled()) {
                    conn->set_cancel_token(token);
                    answer = ipc::background_answer([&] { return work(*conn); });
                }
            }
            respond(std::move(answer));
        },
        token);
}

}  // namespace vek::sql
