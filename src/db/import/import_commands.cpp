// The session importer's commands: other clients' data, read and never written.
#include "db/import/cursor_import.h"
#include "db/import/import_probe.h"
#include "db/import/import_sources.h"
#include "db/import/zcode_import.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"

namespace vek {

namespace {

// Turns a listing into an answer: a failure keeps its error text, while an empty listing is a
// success and gives [].
ipc::Answer session_files_answer(Result<std::vector<db::import::SessionFile>> files) {
    if (!files) return ipc::Answer::error(files.error());
    OrderedJson out = OrderedJson::array();
    for (const auto& f : *files) out.push_back(db::import::session_file_json(f));
    return ipc::Answer::ordered(out);
}

}  // namespace

// vek:registrar register_import_commands
void register_import_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    using ipc::Answer;
    using ipc::Args;
    // Needs no error branch, because the probe puts problems into its records' notes. It is
    // registered through add_blocking like the four database commands below; the three file
    // commands use Mode::Sync.
    table.add_blocking("migrate_probe", [](const Args&) { return Answer::ordered(db::import::migrate_probe()); });
    table.add("migrate_list_files", ipc::Mode::Sync, [](const Args& a) {
        return session_files_answer(db::import::migrate_list_files(a.str("kind")));
    });
    // The path comes from the caller, so migrate_read_file holds it against the kind's root before
    // reading. The file's text is answered as one string, unparsed.
    table.add("migrate_read_file", ipc::Mode::Sync, [](const Args& a) -> Answer {
        auto text = db::import::migrate_read_file(a.str("kind"), a.str("path"));
        if (!text) return Answer::error(text.error());
        return Answer::json(std::move(*text));
    });
    // Paths that are not folders are dropped without an error, so the answer can be shorter than
    // the input.
    table.add("migrate_existing_dirs", ipc::Mode::Sync, [](const Args& a) {
        return Answer::json(db::import::migrate_existing_dirs(a.get<std::vector<std::string>>("paths")));
    });
    // The Result goes into Answer whole, so no branch here separates error from value.
    table.add_blocking("migrate_cursor_sessions", [](const Args&) -> Answer {
        return Answer(db::import::migrate_cursor_sessions());
    });
    table.add_blocking("migrate_cursor_bundle", [](const Args& a) -> Answer {
        return Answer(db::import::migrate_cursor_bundle(a.str("composerId")));
    });
    table.add_blocking("migrate_zcode_sessions", [](const Args&) -> Answer {
        return Answer(db::import::migrate_zcode_sessions());
    });
    table.add_blocking("migrate_zcode_bundle", [](const Args& a) -> Answer {
        return Answer(db::import::migrate_zcode_bundle(a.str("sessionId")));
    });
}

}  // namespace vek
