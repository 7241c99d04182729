/*
 * Runs a query text statement by statement on one connection and gathers changed-row counts, the
 * last row id and, when asked, the rows as JSON text. run_query drives it: each statement is
 * prepared, bound from the shared list of values and stepped to its end, while one RowsWriter
 * appends the rows of them all to a single array. Given a cache, a text holding a single statement
 * takes a second path, where the compiled statement and its placeholder numbers are reused. Errors
 * travel back as text and end the run at the first failing step.
 */
#include "host/plugins/sql/statement.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace vek::sql {
namespace {

constexpr std::string_view kInvalidData = "encountered unexpected or invalid data: ";
constexpr std::size_t kBytesPerMegabyte = 1048576;

ErrorText invalid_data(std::string_view what, std::string_view detail) {
    std::string text(kInvalidData);
    text.append(what).append(detail);
    return bare_error(std::move(text));
}

// SQLITE_RANGE, an index the statement has no parameter for, counts as success, so a surplus value
// is ignored. For other codes the message is read from the connection that owns the statement.
Result<void> bind_result(sqlite3_stmt* stmt, int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_RANGE) return {};
    return bare_error(database_error(sqlite3_db_handle(stmt)));
}

std::optional<std::int64_t> parse_number(std::string_view digits) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole text has to be the number: "12" gives 12, while "12a", an empty text and a value
    // too large for 64 bits give nothing. Whether the number fits the list of values is checked
    // when binding.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return n;
}

// The 1-based number of the value a placeholder takes, or the refusal text.
Result<std::int64_t> placeholder_number(const char* name, int& bare_counter) {
    // A bare ? has no name and takes the next count; numbered placeholders leave the counter
    // alone. In "(?, $1, ?)" the three take values 1, 1 and 2.
    if (name == nullptr) return static_cast<std::int64_t>(bare_counter++);
    std::string_view n(name);
    if (n.starts_with('?')) {
        if (auto v = parse_number(n.substr(1))) return *v;
    } else if (n.starts_with('$')) {
        if (auto v = parse_number(n.substr(1))) return *v;
        return invalid_data("parameters with non-integer names are not currently supported: ", n.substr(1));
    }
    // Names such as :id and @id end up here, as does a ? whose number cannot be read.
    return invalid_data("unsupported SQL parameter format: ", n);
}

// One object member per column name, in ascending byte order of the names; when two columns
// share a name, the later column's value is the one kept.
std::vector<int> key_order(sqlite3_stmt* stmt) {
    // The views point into SQLite's own name strings, which last while the statement is neither
    // stepped nor finalized and the same column's name is not asked for again. Only column indexes
    // leave this function.
    std::vector<std::pair<std::string_view, int>> columns;
    int count = sqlite3_column_count(stmt);
    for (int col = 0; col < count; ++col) {
        const char* name = sqlite3_column_name(stmt, col);
        columns.emplace_back(name ? name : "", col);
    }
    // The sort must be stable: equal names stay in column order, so the last of a run is the later
    // column. Columns b, a, b sort to a(1), b(0), b(2), and the loop below keeps 1 and 2.
    std::stable_sort(columns.begin(), columns.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> order;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        bool replaced_later = i + 1 < columns.size() && columns[i + 1].first == columns[i].first;
        if (!replaced_later) order.push_back(columns[i].second);
    }
    return order;
}

std::size_t decimal_width(unsigned byte) { return byte >= 100 ? 3 : byte >= 10 ? 2 : 1; }

// The JSON text of a blob's byte array: the digits of each byte and a comma between them.
std::size_t blob_text_size(const unsigned char* data, std::size_t bytes) {
    // Two brackets, the commas and the digits: bytes 0, 10 and 255 give 2 + 2 + 6 = 10, the length
    // of "[0,10,255]". The test for zero keeps `bytes - 1` from wrapping round.
    std::size_t size = 2 + (bytes > 0 ? bytes - 1 : 0);
    for (std::size_t i = 0; i < bytes; ++i) size += decimal_width(data[i]);
    return size;
}

std::string too_many_rows(std::size_t limit) {
    return native_error_to_string(invalid_argument("the query's answer holds more than " + std::to_string(limit) +
                                                   " rows; add a LIMIT or read the rows in pages."));
}

std::string too_many_bytes(std::size_t limit) {
    // The division drops the remainder, so a limit of 1572864 bytes is reported as 1 MB.
    return native_error_to_string(invalid_argument("the query's answer is larger than " +
                                                   std::to_string(limit / kBytesPerMegabyte) +
                                                   " MB; select fewer or smaller columns, or add a LIMIT."));
}

// Rows are written into the answer's JSON text as they are fetched, each value by its storage
// class: a blob costs the text of its digits, never a tree of numbers first.
class RowsWriter {
public:
    // Keeps a reference to `limits`, which must outlive the writer. The replace handler makes a
    // column name with broken UTF-8 come out with substitute characters instead of throwing.
    explicit RowsWriter(const StatementLimits& limits)
        : limits_(limits), scalars_(nlohmann::detail::output_adapter<char, std::string>(text_), ' ',
                                    Json::error_handler_t::replace) {}

    // Called before a statement's rows are added. Its columns are read at its first row: a
    // statement kept prepared is compiled again inside its first step when the schema changed
    // since, and only then are its columns the ones its rows have.
    void begin_statement() { order_.reset(); }

    // Appends the current row as one object. After a failure the text may end in the middle of a
    // row, so the caller must drop the writer rather than take its text.
    Result<void> add(sqlite3_stmt* stmt) {
        // Tested before writing: with a limit of 2 the second row still fits and the third is
        // refused.
        if (rows_ >= limits_.max_rows) return bare_error(too_many_rows(limits_.max_rows));
        if (!order_) order_ = key_order(stmt);
        // rows_ runs on across statements, so the rows of a whole query text form one array and
        // only the very first goes without a comma.
        text_ += rows_ == 0 ? "{" : ",{";
        ++rows_;
        bool first = true;
        for (int col : *order_) {
            if (!first) text_ += ',';
            first = false;
            const char* name = sqlite3_column_name(stmt, col);
            // Dumped as a JSON string so that quotes and control characters in a column name are
            // escaped.
            scalars_.dump(Json(name ? name : ""), false, false, 0);
            text_ += ':';
            if (auto r = write_value(stmt, col); !r) return r;
        }
        text_ += '}';
        // Names, numbers and punctuation are added unchecked; this catches what they brought.
        return within_bytes(0);
    }

    // Closes the array and gives the text away, so it may be called once, at the end; without rows
    // the result is "[]".
    std::string take() && {
        text_ += ']';
        return std::move(text_);
    }

private:
    Result<void> within_bytes(std::size_t more) const {
        if (text_.size() + more > limits_.max_bytes) return bare_error(too_many_bytes(limits_.max_bytes));
        return {};
    }

    void write_null() { text_ += "null"; }

    Result<void> write_value(sqlite3_stmt* stmt, int col) {
        switch (sqlite3_column_type(stmt, col)) {
            case SQLITE_INTEGER: {
                // The longest 64-bit integer, with its sign, takes 20 characters, and to_chars
                // writes no terminator.
                char digits[24];
                auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(stmt, col)).ptr;
                text_.append(digits, end);
                return {};
            }
            case SQLITE_FLOAT: {
                double v = sqlite3_column_double(stmt, col);
                // JSON has no form for infinity, which SQLite can return, for example for 9e999.
                if (std::isfinite(v)) {
                    scalars_.dump(Json(v), false, false, 0);
                } else {
                    write_null();
                }
                return {};
            }
            case SQLITE_TEXT: return write_text(stmt, col);
            case SQLITE_BLOB: return write_blob(stmt, col);
            default: write_null(); return {};
        }
    }

    Result<void> write_text(sqlite3_stmt* stmt, int col) {
        // The text is fetched before its length, since fetching may convert the value and the
        // length must be that of the converted form. Using the length keeps text after an embedded
        // NUL.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
        auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
        std::string_view text(data ? data : "", data ? bytes : 0);
        // The raw length is the least the JSON string can take, so an oversized value is refused
        // before it is copied. Escapes may lengthen it (a newline becomes two characters), hence
        // the second check after writing.
        if (auto r = within_bytes(text.size()); !r) return r;
        // Text that is not valid UTF-8 becomes null as a whole; the serializer's replacement
        // characters are not used for values.
        if (!is_valid_utf8(text)) {
            write_null();
            return {};
        }
        scalars_.dump(Json(text), false, false, 0);
        return within_bytes(0);
    }

    Result<void> write_blob(sqlite3_stmt* stmt, int col) {
        // SQLite gives a null pointer for a zero-length blob, which is then written as "[]".
        const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
        auto bytes = data ? static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)) : 0;
        // The exact length is known in advance, so nothing needs checking after the digits are
        // written.
        if (auto r = within_bytes(blob_text_size(data, bytes)); !r) return r;
        text_ += '[';
        for (std::size_t i = 0; i < bytes; ++i) {
            if (i > 0) text_ += ',';
            char digits[4];
            auto end = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(data[i])).ptr;
            text_.append(digits, end);
        }
        text_ += ']';
        return {};
    }

    const StatementLimits& limits_;
    std::string text_ = "[";
    // Writes through a reference to text_, so a writer must stay where it was built: a moved one
    // would still append to the old object's text.
    nlohmann::detail::serializer<Json> scalars_;
    std::size_t rows_ = 0;
    std::optional<std::vector<int>> order_;
};

// The failure of the statement that ran last: its clock's or cancel's text when one of them
// stopped it, else the database's own.
ErrorText statement_error(const Connection& conn) {
    // The message is taken from the connection, not from a statement, so this has to be called
    // before anything else runs on it.
    if (auto stopped = conn.stop_text()) return bare_error(std::move(*stopped));
    return bare_error(database_error(conn.get()));
}

struct Prepared {
    StatementPtr stmt;
    // Points into the query text handed to prepare_next, which must stay alive and unchanged while
    // the rest is still to be run.
    const char* tail = nullptr;
};

Result<Prepared> prepare_next(const Connection& conn, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(conn.get(), sql, -1, &raw, &tail) != SQLITE_OK) return statement_error(conn);
    return Prepared{StatementPtr(raw), tail};
}

// Whether nothing but SQLite's white space is left after a statement.
bool only_space(const char* text) { return std::string_view(text).find_first_not_of(" \t\n\f\r") == std::string_view::npos; }

Result<void> step_all(const Connection& conn, sqlite3_stmt* stmt, RowsWriter* rows) {
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return statement_error(conn);
        // Without a writer rows are stepped over, not refused, so a statement that returns rows
        // still runs to its end.
        if (rows != nullptr) {
            if (auto r = rows->add(stmt); !r) return r;
        }
    }
}

// Steps a bound statement to the end and counts what it changed.
Result<void> run_statement(Connection& conn, sqlite3_stmt* stmt, RowsWriter* rows, QueryOutcome& out) {
    sqlite3* db = conn.get();
    if (rows) rows->begin_statement();
    // The running total also grows by rows that triggers change, so it serves only as a sign of
    // writing. After an UPDATE of 3 rows, a SELECT still sees a change count of 3, but the total
    // stands still and nothing is added.
    auto total_before = sqlite3_total_changes64(db);
    if (auto r = step_all(conn, stmt, rows); !r) return r;
    // sqlite3_changes64 keeps the count of the last writing statement; count it only
    // when this statement wrote something.
    if (sqlite3_total_changes64(db) != total_before) out.rows_affected += sqlite3_changes64(db);
    return {};
}

// A kept statement is reset as soon as its run ends, so that it holds no lock or read
// position while the rest of the batch runs.
class ResetAfterRun {
public:
    explicit ResetAfterRun(sqlite3_stmt* stmt) : stmt_(stmt) {}
    // The result is ignored because reset only repeats the error of the failed step, whose text
    // has been built by then.
    ~ResetAfterRun() { sqlite3_reset(stmt_); }
    ResetAfterRun(const ResetAfterRun&) = delete;
    ResetAfterRun& operator=(const ResetAfterRun&) = delete;

private:
    sqlite3_stmt* stmt_;
};

// Runs a kept statement on the caller's clock.
Result<void> run_kept(Connection& conn, const StatementCache::Kept& kept, const Json& values, RowsWriter* rows,
                      QueryOutcome& out) {
    // Set up before binding, so that a failed bind leaves the statement reset as well.
    ResetAfterRun reset(kept.stmt);
    if (auto r = bind_values(kept.stmt, values, kept.placeholders); !r) return r;
    return run_statement(conn, kept.stmt, rows, out);
}

}  // namespace

Result<void> sql_bind_value(sqlite3_stmt* stmt, int index, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return bind_result(stmt, sqlite3_bind_null(stmt, index));
        case Json::value_t::string: {
            const auto& s = value.get_ref<const std::string&>();
            // SQLite makes its own copy, and the explicit size keeps text after an embedded NUL.
            return bind_result(stmt, sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
        }
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            // 42 is bound as 42.0; a column with INTEGER affinity stores it as 42 again.
            return bind_result(stmt, sqlite3_bind_double(stmt, index, value.get<double>()));
        case Json::value_t::boolean:
            // The two literals live as long as the program, so SQLite may point at them without a
            // copy.
            return bind_result(stmt, sqlite3_bind_text(stmt, index, value.get<bool>() ? "true" : "false", -1, SQLITE_STATIC));
        default: {
            // A list such as [1, 2] is bound as the text "[1,2]". The string is local to this
            // block, so SQLite has to copy it.
            std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
            return bind_result(stmt, sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
        }
    }
}

// The counter belongs to the caller and is advanced here, which lets the next statement of the
// same text go on where this one stopped.
Result<void> bind_values(sqlite3_stmt* stmt, const Json& values, int& bare_counter) {
    int count = sqlite3_bind_parameter_count(stmt);
    auto available = static_cast<std::int64_t>(values.size());
    for (int index = 1; index <= count; ++index) {
        auto number = placeholder_number(sqlite3_bind_parameter_name(stmt, index), bare_counter);
        if (!number) return std::move(number).take_error();
        // Ends the binding rather than skipping one placeholder: with a single value, "$2, $1"
        // stops at $2, and both stay unbound and read as NULL.
        if (*number < 1 || *number > available) break;
        if (auto r = sql_bind_value(stmt, index, values[static_cast<std::size_t>(*number - 1)]); !r) return r;
    }
    return {};
}

PlaceholderPlan plan_placeholders(sqlite3_stmt* stmt) {
    PlaceholderPlan plan;
    // Counting from 1 suits only a statement that stands alone in its text; later ones in a batch
    // would need the counter of those before them.
    int bare_counter = 1;
    int count = sqlite3_bind_parameter_count(stmt);
    plan.numbers.reserve(static_cast<std::size_t>(count));
    for (int index = 1; index <= count; ++index) {
        auto number = placeholder_number(sqlite3_bind_parameter_name(stmt, index), bare_counter);
        if (!number) {
            // The refusal is stored, not returned, because whether it is reached depends on how
            // many values a run brings.
            plan.refused = std::move(number).take_error();
            break;
        }
        plan.numbers.push_back(*number);
    }
    return plan;
}

Result<void> bind_values(sqlite3_stmt* stmt, const Json& values, const PlaceholderPlan& plan) {
    auto available = static_cast<std::int64_t>(values.size());
    int index = 0;
    for (auto number : plan.numbers) {
        ++index;
        // Returns before the refusal is looked at, as the other overload does: for "$1, $2, :x"
        // one value stops at $2 without an error, while two values reach :x and are refused.
        if (number < 1 || number > available) return {};
        if (auto r = sql_bind_value(stmt, index, values[static_cast<std::size_t>(number - 1)]); !r) return r;
    }
    if (plan.refused) return *plan.refused;
    return {};
}

Json sql_row_to_json(sqlite3_stmt* stmt) {
    StatementLimits unbounded;
    unbounded.max_rows = 1;
    unbounded.max_bytes = std::numeric_limits<std::size_t>::max();
    // The writer refers to `unbounded`, so both live in this function. Its text is an array of one
    // row, which is parsed back and unwrapped.
    RowsWriter writer(unbounded);
    writer.begin_statement();
    if (auto r = writer.add(stmt); !r) return nullptr;
    return Json::parse(std::move(writer).take()).at(0);
}

std::optional<StatementCache::Kept> StatementCache::find(const std::string& query) {
    auto found = by_query_.find(query);
    if (found == by_query_.end()) return std::nullopt;
    // Splicing moves the list node without invalidating iterators, so the map's entry stays right.
    entries_.splice(entries_.begin(), entries_, found->second);
    Entry& entry = *found->second;
    sqlite3_reset(entry.stmt.get());
    // A reset alone keeps the old bindings, and a shorter list of values would then run with
    // leftovers of the previous run.
    sqlite3_clear_bindings(entry.stmt.get());
    // The result points into the list entry and holds until a later keep() evicts it.
    return Kept{entry.stmt.get(), entry.placeholders};
}

StatementCache::Kept StatementCache::keep(const std::string& query, StatementPtr stmt) {
    // Capacity is at least 1, so there is an entry to evict. With room for two, keeping A and B,
    // finding A and then keeping C drops B. The map goes first because its key is read from the
    // entry.
    if (entries_.size() >= capacity_) {
        by_query_.erase(entries_.back().query);
        entries_.pop_back();
    }
    // Read before the statement is moved into its entry.
    PlaceholderPlan placeholders = plan_placeholders(stmt.get());
    entries_.push_front(Entry{query, std::move(stmt), std::move(placeholders)});
    // Expects no entry for `query` yet, as after a find() that came back empty; otherwise the
    // older list entry would stay behind without its place in the map.
    by_query_[query] = entries_.begin();
    Entry& entry = entries_.front();
    return Kept{entry.stmt.get(), entry.placeholders};
}

Result<QueryOutcome> run_query(Connection& conn, const std::string& query, const Json& values,
                               CollectRows collect, StatementCache* cache) {
    QueryOutcome out;
    std::optional<RowsWriter> rows;
    if (collect == CollectRows::Yes) rows.emplace(conn.limits());
    RowsWriter* writer = rows ? &*rows : nullptr;
    auto kept = cache ? cache->find(query) : std::nullopt;
    if (kept) {
        StatementClock clock(conn);
        if (auto r = run_kept(conn, *kept, values, writer, out); !r) return std::move(r).take_error();
    } else {
        int bare_counter = 1;
        const char* rest = query.c_str();
        bool first = true;
        while (rest != nullptr && *rest != '\0') {
            // A new clock for each statement, started before compiling, so preparation counts
            // towards its time. On failure the statements before it have already run, and nothing
            // here rolls them back.
            StatementClock clock(conn);
            auto prepared = prepare_next(conn, rest);
            if (!prepared) return std::move(prepared).take_error();
            rest = prepared->tail;
            if (prepared->stmt == nullptr) continue;  // only white space or a comment was left
            // A text that is one statement is kept for its next run.
            if (cache && first && only_space(rest)) {
                // A comment after the statement counts as further text, so "SELECT 1; -- note" is
                // compiled anew each time. The statement has moved into the cache, and the loop
                // ends after its run.
                auto fresh = cache->keep(query, std::move(prepared->stmt));
                if (auto r = run_kept(conn, fresh, values, writer, out); !r) return std::move(r).take_error();
                break;
            }
            // Without this the last statement of "A; B" would be kept under the whole text, and
            // the next run of that text would execute B alone.
            first = false;
            sqlite3_stmt* stmt = prepared->stmt.get();
            // In "INSERT ... (?, ?); SELECT ?" the last placeholder takes value 3.
            if (auto r = bind_values(stmt, values, bare_counter); !r) return std::move(r).take_error();
            if (auto r = run_statement(conn, stmt, writer, out); !r) return std::move(r).take_error();
        }
    }
    // This is the connection's value, not the run's: after a text that inserts nothing it is still
    // the row id of an earlier insert on the same connection.
    out.last_insert_id = sqlite3_last_insert_rowid(conn.get());
    if (rows) out.rows = std::move(*rows).take();
    return out;
}

}  // namespace vek::sql
