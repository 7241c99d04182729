// The rule every connection of the SQL plugin checks statements against while they are
// prepared: the page's SQL may read and change the database's own tables, and nothing else.
// It never reaches outside the file (other files, extensions, tokenizer addresses) and never
// changes a connection setting that the next borrower of the connection would inherit.
// Each grant is a listed case; an action, function, pragma or module not listed is refused.
#pragma once

#include <string_view>

namespace vek::sql {

enum class TransactionControl { Allowed, Refused };

enum class Verdict { Allow, Deny };

// One authorizer call as SQLite makes it: the action code, its first two arguments (either
// may be null; their meaning depends on the action) and the database the action is on
// ("main", "temp" or null).
struct AuthorizerCall {
    int action = 0;
    const char* first = nullptr;
    const char* second = nullptr;
    const char* database = nullptr;
};

// Whether the statement being prepared may take this action. While transaction control is
// refused, statements that begin or end a transaction are denied too.
Verdict judge_statement_action(const AuthorizerCall& call, TransactionControl control);

}  // namespace vek::sql
