#include "host/plugins/sql/statement.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "core/text.h"

namespace vek::sql {
namespace {

constexpr std::string_view kInvalidData = "encountered unexpected or invalid data: ";

ErrorText invalid_data(std::string_view what, std::string_view detail) {
    std::string text(kInvalidData);
    text.append(what).append(detail);
    return bare_error(std::move(text));
}

Result<void> bind_result(sqlite3_stmt* stmt, int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_RANGE) return {};
    return bare_error(database_error(sqlite3_db_handle(stmt)));
}

std::optional<std::int64_t> parse_number(std::string_view digits) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return n;
}

// The 1-based number of the value a placeholder takes, or the refusal text.
Result<std::int64_t> placeholder_number(const char* name, int& bare_counter) {
    if (name == nullptr) return static_cast<std::int64_t>(bare_counter++);
    std::string_view n(name);
    if (n.starts_with('?')) {
        if (auto v = parse_number(n.substr(1))) return *v;
    } else if (n.starts_with('$')) {
        if (auto v = parse_number(n.substr(1))) return *v;
        return invalid_data("parameters with non-integer names are not currently supported: ", n.substr(1));
    }
    return invalid_data("unsupported SQL parameter format: ", n);
}

bool is_utf8(const unsigned char* text, int bytes) {
    std::string_view view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
    return utf8_lossy(view) == view;
}

Json column_to_json(sqlite3_stmt* stmt, int col) {
    switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_INTEGER: return sqlite3_column_int64(stmt, col);
        case SQLITE_FLOAT: {
            double v = sqlite3_column_double(stmt, col);
            return std::isfinite(v) ? Json(v) : Json(nullptr);
        }
        case SQLITE_TEXT: {
            const unsigned char* text = sqlite3_column_text(stmt, col);
            int bytes = sqlite3_column_bytes(stmt, col);
            if (text == nullptr) return "";
            if (!is_utf8(text, bytes)) return nullptr;
            return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
            int bytes = sqlite3_column_bytes(stmt, col);
            Json out = Json::array();
            for (int i = 0; i < bytes; ++i) out.push_back(static_cast<int>(data[i]));
            return out;
        }
        default: return nullptr;
    }
}

struct Prepared {
    StatementPtr stmt;
    const char* tail = nullptr;
};

Result<Prepared> prepare_next(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, &tail) != SQLITE_OK) return bare_error(database_error(db));
    return Prepared{StatementPtr(raw), tail};
}

Result<void> step_all(sqlite3_stmt* stmt, CollectRows collect, QueryOutcome& out) {
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return bare_error(database_error(sqlite3_db_handle(stmt)));
        if (collect == CollectRows::Yes) out.rows.push_back(sql_row_to_json(stmt));
    }
}

}  // namespace

Result<void> sql_bind_value(sqlite3_stmt* stmt, int index, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return bind_result(stmt, sqlite3_bind_null(stmt, index));
        case Json::value_t::string: {
            const auto& s = value.get_ref<const std::string&>();
            return bind_result(stmt, sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
        }
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return bind_result(stmt, sqlite3_bind_double(stmt, index, value.get<double>()));
        case Json::value_t::boolean:
            return bind_result(stmt, sqlite3_bind_text(stmt, index, value.get<bool>() ? "true" : "false", -1, SQLITE_STATIC));
        default: {
            std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
            return bind_result(stmt, sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
        }
    }
}

Result<void> bind_values(sqlite3_stmt* stmt, const Json& values, int& bare_counter) {
    int count = sqlite3_bind_parameter_count(stmt);
    auto available = static_cast<std::int64_t>(values.size());
    for (int index = 1; index <= count; ++index) {
        auto number = placeholder_number(sqlite3_bind_parameter_name(stmt, index), bare_counter);
        if (!number) return std::move(number).take_error();
        if (*number < 1 || *number > available) break;
        if (auto r = sql_bind_value(stmt, index, values[static_cast<std::size_t>(*number - 1)]); !r) return r;
    }
    return {};
}

Json sql_row_to_json(sqlite3_stmt* stmt) {
    Json row = Json::object();
    int columns = sqlite3_column_count(stmt);
    for (int col = 0; col < columns; ++col) {
        const char* name = sqlite3_column_name(stmt, col);
        row[name ? name : ""] = column_to_json(stmt, col);
    }
    return row;
}

Result<QueryOutcome> run_query(Connection& conn, const std::string& query, const Json& values,
                               CollectRows collect) {
    QueryOutcome out;
    sqlite3* db = conn.get();
    int bare_counter = 1;
    const char* rest = query.c_str();
    while (rest != nullptr && *rest != '\0') {
        auto prepared = prepare_next(db, rest);
        if (!prepared) return std::move(prepared).take_error();
        rest = prepared->tail;
        sqlite3_stmt* stmt = prepared->stmt.get();
        if (stmt == nullptr) continue;  // only white space or a comment was left
        if (auto r = bind_values(stmt, values, bare_counter); !r) return std::move(r).take_error();
        auto total_before = sqlite3_total_changes64(db);
        if (auto r = step_all(stmt, collect, out); !r) return std::move(r).take_error();
        // sqlite3_changes64 keeps the count of the last writing statement; count it only
        // when this statement wrote something.
        if (sqlite3_total_changes64(db) != total_before) out.rows_affected += sqlite3_changes64(db);
    }
    out.last_insert_id = sqlite3_last_insert_rowid(db);
    return out;
}

}  // namespace vek::sql
