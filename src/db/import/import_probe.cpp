/*
 * Gathers one status record per client into a JSON array. File-based clients are judged by a root
 * folder and the session files listed under it, the database ones by a database file and a
 * counting function passed in. Both routes stop early: a root that cannot be determined leaves
 * only a note, and one that does not exist gives installed = false without a note.
 */
#include "db/import/import_probe.h"

#include <algorithm>
#include <optional>

#include "core/files.h"
#include "core/paths.h"
#include "db/import/cursor_import.h"
#include "db/import/import_sources.h"
#include "db/import/zcode_import.h"

namespace vek::db::import {
namespace {

struct SourceStatus {
    std::string_view kind;
    bool installed = false;
    std::optional<std::string> root;
    std::uint64_t sessions = 0;
    std::optional<std::string> note;
};

OrderedJson status_json(const SourceStatus& s) {
    OrderedJson j;
    j["kind"] = s.kind;
    j["installed"] = s.installed;
    j["root"] = s.root ? OrderedJson(*s.root) : OrderedJson(nullptr);
    j["sessions"] = s.sessions;
    j["note"] = s.note ? OrderedJson(*s.note) : OrderedJson(nullptr);
    return j;
}

SourceStatus probe_file_based(std::string_view kind) {
    SourceStatus s{kind};
    auto root = migrate_source_root(kind);
    if (!root) {
        s.note = root.error();
        return s;
    }
    s.root = display_path(*root);
    s.installed = is_directory(*root);
    if (!s.installed) return s;
    if (auto files = list_session_files(kind, *root)) {
        // Files over the size cap are left out, as migrate_read_file refuses them: three files
        // with one too large count as 2.
        s.sessions = static_cast<std::uint64_t>(
            std::count_if(files->begin(), files->end(), [](const SessionFile& f) { return !f.too_large; }));
    }
    return s;
}

using Locate = Result<std::string> (*)();
using Count = Result<std::uint64_t> (*)(const std::string&);

SourceStatus probe_database(std::string_view kind, Locate locate, Count count) {
    SourceStatus s{kind};
    auto path = locate();
    if (!path) {
        s.note = path.error();
        return s;
    }
    s.root = display_path(*path);
    s.installed = is_regular_file(*path);
    // Without this stop, a client that is simply absent could show up with a database error as its
    // note.
    if (!s.installed) return s;
    if (auto n = count(*path)) {
        s.sessions = *n;
    } else {
        // The file is there and only its count failed, so installed stays true and sessions stays
        // 0.
        s.note = n.error();
    }
    return s;
}

}  // namespace

OrderedJson migrate_probe() {
    OrderedJson out = OrderedJson::array();
    for (auto kind : {kCodex, kClaudeCode, kWorkBuddy}) out.push_back(status_json(probe_file_based(kind)));
    out.push_back(status_json(probe_database(kCursor, cursor_state_db_path, count_cursor_sessions)));
    out.push_back(status_json(probe_database(kZcode, zcode_session_db_path, count_zcode_sessions)));
    return out;
}

}  // namespace vek::db::import
