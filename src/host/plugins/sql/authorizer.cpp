#include "host/plugins/sql/authorizer.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <string>

namespace vek::sql {
namespace {

// SQLite's built-in functions that only compute from their arguments and the database:
// core scalars, aggregates, window functions, dates, mathematics and JSON, the full-text
// search helpers, and the functions ALTER TABLE calls in the statements it runs itself
// (callers cannot reach those: SQLite keeps them internal). Left out on purpose, among
// others: fts3_tokenizer (hands out and installs raw tokenizer addresses), load_extension,
// fts5 (hands out an API address) and sqlite_log.
constexpr auto kFunctions = std::to_array<std::string_view>({
    "->", "->>", "abs", "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "avg", "bm25", "ceil", "ceiling",
    "changes", "char", "coalesce", "cos", "cosh", "count", "cume_dist", "current_date", "current_time",
    "current_timestamp", "date", "datetime", "degrees", "dense_rank", "exp", "first_value", "floor", "format", "glob",
    "group_concat", "hex", "highlight", "ifnull", "iif", "instr", "json", "json_array", "json_array_length",
    "json_extract", "json_group_array", "json_group_object", "json_insert", "json_object", "json_patch", "json_quote",
    "json_remove", "json_replace", "json_set", "json_type", "json_valid", "julianday", "lag", "last_insert_rowid",
    "last_value", "lead", "length", "like", "likelihood", "likely", "ln", "log", "log10", "log2", "lower", "ltrim",
    "match", "matchinfo", "max", "min", "mod", "nth_value", "ntile", "nullif", "offsets", "optimize",
    "percent_rank", "pi", "pow", "power", "printf", "quote", "radians", "random", "randomblob", "rank", "replace",
    "round", "row_number", "rtrim", "sign", "sin", "sinh", "snippet", "soundex", "sqlite_compileoption_get",
    "sqlite_compileoption_used", "sqlite_drop_column", "sqlite_rename_column", "sqlite_rename_quotefix",
    "sqlite_rename_table", "sqlite_rename_test", "sqlite_source_id", "sqlite_version", "sqrt", "strftime", "substr",
    "substring", "subtype", "sum", "tan", "tanh", "time", "total", "total_changes", "trim", "trunc", "typeof",
    "unicode", "unixepoch", "unlikely", "upper", "zeroblob",
});

// What a pragma may be given: nothing (it only reads), the name of a table or index to
// describe, or (foreign_keys) nothing or "on", which every connection already has.
enum class PragmaArgument { None, ObjectName, OnOnly };

struct PragmaRule {
    std::string_view name;
    PragmaArgument argument;
};

// Pragmas that read. Full-text and R-tree tables query data_version and page_size themselves.
constexpr auto kPragmas = std::to_array<PragmaRule>({
    {"application_id", PragmaArgument::None},
    {"collation_list", PragmaArgument::None},
    {"compile_options", PragmaArgument::None},
    {"data_version", PragmaArgument::None},
    {"encoding", PragmaArgument::None},
    {"foreign_key_check", PragmaArgument::ObjectName},
    {"foreign_key_list", PragmaArgument::ObjectName},
    {"foreign_keys", PragmaArgument::OnOnly},
    {"freelist_count", PragmaArgument::None},
    {"function_list", PragmaArgument::None},
    {"index_info", PragmaArgument::ObjectName},
    {"index_list", PragmaArgument::ObjectName},
    {"index_xinfo", PragmaArgument::ObjectName},
    {"integrity_check", PragmaArgument::ObjectName},
    {"journal_mode", PragmaArgument::None},
    {"module_list", PragmaArgument::None},
    {"page_count", PragmaArgument::None},
    {"page_size", PragmaArgument::None},
    {"pragma_list", PragmaArgument::None},
    {"quick_check", PragmaArgument::ObjectName},
    {"schema_version", PragmaArgument::None},
    {"table_info", PragmaArgument::ObjectName},
    {"table_list", PragmaArgument::ObjectName},
    {"table_xinfo", PragmaArgument::ObjectName},
    {"user_version", PragmaArgument::None},
});

// Virtual table modules a caller may create tables with: full-text search and R-trees.
constexpr auto kModules = std::to_array<std::string_view>({"fts3", "fts4", "fts5", "fts5vocab", "rtree"});

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return out;
}

bool listed(const auto& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Function, pragma and module names arrive as the caller wrote them, in any letter case.
Verdict judge_function(const char* name) {
    return name != nullptr && listed(kFunctions, lower(name)) ? Verdict::Allow : Verdict::Deny;
}

bool means_on(std::string_view value) {
    std::string v = lower(value);
    return v == "on" || v == "1" || v == "true" || v == "yes";
}

// The pragma's argument is null when there is none.
Verdict judge_pragma(const char* name, const char* argument) {
    if (name == nullptr) return Verdict::Deny;
    std::string key = lower(name);
    auto rule = std::find_if(kPragmas.begin(), kPragmas.end(), [&](const PragmaRule& r) { return r.name == key; });
    if (rule == kPragmas.end()) return Verdict::Deny;
    if (argument == nullptr) return Verdict::Allow;
    switch (rule->argument) {
        case PragmaArgument::ObjectName: return Verdict::Allow;
        case PragmaArgument::OnOnly: return means_on(argument) ? Verdict::Allow : Verdict::Deny;
        case PragmaArgument::None: return Verdict::Deny;
    }
    return Verdict::Deny;
}

Verdict judge_module(const char* module) {
    return module != nullptr && listed(kModules, lower(module)) ? Verdict::Allow : Verdict::Deny;
}

// Objects and rows are added to the file only: what is made in "temp" stays on the
// connection.
Verdict in_the_file(const char* database, Verdict otherwise) {
    if (database != nullptr && lower(database) != "main") return Verdict::Deny;
    return otherwise;
}

}  // namespace

Verdict judge_statement_action(const AuthorizerCall& call, TransactionControl control) {
    switch (call.action) {
        // Reading and changing the database's own tables, indexes, views and triggers.
        case SQLITE_READ:
        case SQLITE_SELECT:
        case SQLITE_UPDATE:
        case SQLITE_DELETE:
        case SQLITE_RECURSIVE:
        case SQLITE_DROP_INDEX:
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_TRIGGER:
        case SQLITE_DROP_VIEW:
        case SQLITE_DROP_VTABLE:
        case SQLITE_ALTER_TABLE:
        case SQLITE_REINDEX:
        case SQLITE_ANALYZE:
        case SQLITE_SAVEPOINT: return Verdict::Allow;
        // New rows and objects, including the schema row a CREATE adds (a trigger made in
        // "temp" on a table of the file shows only there). With nothing ever added to "temp",
        // its updates and deletes (ALTER TABLE runs some) find nothing to change.
        case SQLITE_INSERT:
        case SQLITE_CREATE_INDEX:
        case SQLITE_CREATE_TABLE:
        case SQLITE_CREATE_TRIGGER:
        case SQLITE_CREATE_VIEW: return in_the_file(call.database, Verdict::Allow);
        case SQLITE_CREATE_VTABLE: return in_the_file(call.database, judge_module(call.second));
        case SQLITE_TRANSACTION: return control == TransactionControl::Allowed ? Verdict::Allow : Verdict::Deny;
        case SQLITE_FUNCTION: return judge_function(call.second);
        case SQLITE_PRAGMA: return judge_pragma(call.first, call.second);
        // ATTACH and DETACH (VACUUM, too, attaches a file); temporary tables, views and
        // triggers, which stay on the connection for its next borrower; anything not listed.
        default: return Verdict::Deny;
    }
}

}  // namespace vek::sql
