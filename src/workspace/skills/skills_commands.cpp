// Registers the skills commands. Most run on the caller's thread: the interface orders its
// skill reads and writes, and the walks and copies they do are bounded. Reading a file back
// and scanning a picked folder (which may unpack an archive) take longer, so they run on the
// blocking pool and never hold up the window.
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "workspace/file_io.h"
#include "workspace/skills/skill_walk.h"
#include "workspace/skills/skills_store.h"

namespace vek {

using ipc::Answer;
using ipc::Args;
using ipc::Mode;

namespace {

// Passes an error on unchanged and otherwise moves the value into the JSON answer.
template <class T>
Answer as_answer(Result<T> r) {
    if (!r) return std::move(r).take_error();
    return Result<Json>(Json(std::move(*r)));
}

// Three outcomes: an error, null for something that does not exist, or the value. A missing file
// or folder thus reaches the interface as null, not as a failure.
template <class T>
Answer optional_answer(Result<std::optional<T>> r) {
    if (!r) return std::move(r).take_error();
    if (!*r) return Answer::null();
    return Result<Json>(Json(std::move(**r)));
}

// Success carries no value, so it is answered with null.
Answer void_answer(Result<void> r) {
    if (!r) return std::move(r).take_error();
    return Answer::null();
}

// Commands on single skills and files of the store. The handlers only unpack arguments and shape
// answers; ids and names are checked in the workspace functions they call.
void register_store(ipc::CommandTable& table) {
    table.add("skills_ensure_root", Mode::Sync, [](const Args&) -> Answer {
        return as_answer(workspace::skills_ensure_root_body());
    });
    table.add("skills_write_file", Mode::Sync, [](const Args& a) -> Answer {
        auto id = a.str("skillId");
        auto filename = a.str("filename");
        auto content = a.str("content");
        return void_answer(workspace::skills_write_body(id, filename, content));
    });
    // Shares its body with skills_write_file, so text and binary files go through the same checks
    // and the same replacement.
    table.add("skills_write_bytes", Mode::Sync, [](const Args& a) -> Answer {
        auto id = a.str("skillId");
        auto filename = a.str("filename");
        auto contents = a.get<ipc::Bytes>("contents");
        // A view into contents, not a copy; it is used up within this call, while contents is
        // still alive. The explicit length keeps zero bytes in the data.
        std::string_view bytes(reinterpret_cast<const char*>(contents.data()), contents.size());
        return void_answer(workspace::skills_write_body(id, filename, bytes));
    });
    table.add_blocking("skills_read_file", [](const Args& a) -> Answer {
        auto id = a.str("skillId");
        auto filename = a.str("filename");
        // The job captures id and filename by copy, so it does not depend on the handler's locals.
        return optional_answer(workspace::run_file_job([=] { return workspace::skills_read_file_body(id, filename); }));
    });
    table.add("skills_list_ids", Mode::Sync, [](const Args&) -> Answer {
        return as_answer(workspace::skills_list_ids_body());
    });
    table.add("skills_list_references", Mode::Sync, [](const Args& a) -> Answer {
        auto id = a.str("skillId");
        return as_answer(workspace::skills_list_references_body(id));
    });
    // Deletes the folder outright; skills_trash_dir below moves it instead and answers its new
    // path, or null when there was none.
    table.add("skills_remove_dir", Mode::Sync, [](const Args& a) -> Answer {
        auto id = a.str("skillId");
        return void_answer(workspace::skills_remove_dir_body(id));
    });
    table.add("skills_trash_dir", Mode::Sync, [](const Args& a) -> Answer {
        auto id = a.str("skillId");
        return optional_answer(workspace::skills_trash_dir_body(id));
    });
    // Answers how many trashed folders were deleted. The count of days is unsigned, and values too
    // large to turn into seconds are refused by the body.
    table.add("skills_purge_trash", Mode::Sync, [](const Args& a) -> Answer {
        auto keep_days = a.get<std::uint64_t>("keepDays");
        return as_answer(workspace::skills_purge_trash_body(keep_days));
    });
    // Works under the workspace root the caller names, not under the skills root in the
    // application's home.
    table.add("board_trash_dir", Mode::Sync, [](const Args& a) -> Answer {
        auto root = a.str("root");
        auto id = a.str("id");
        return optional_answer(workspace::board_trash_dir_body(root, id));
    });
}

// Commands that walk, scan or import whole skill folders.
void register_folders(ipc::CommandTable& table) {
    table.add("skills_list_files", Mode::Sync, [](const Args& a) -> Answer {
        auto id = a.str("skillId");
        return as_answer(workspace::skills_list_files_body(id));
    });
    table.add_blocking("skills_scan_dir", [](const Args& a) -> Answer {
        auto path = a.str("path");
        auto entries = workspace::run_file_job([=] { return workspace::skills_scan_dir_body(path); });
        // The entries need their own JSON form, so the error is passed on here and not through
        // as_answer.
        if (!entries) return std::move(entries).take_error();
        return Answer::ordered(workspace::scan_entries_json(*entries));
    });
    table.add("skills_import_dir", Mode::Sync, [](const Args& a) -> Answer {
        auto source = a.str("sourceDir");
        auto id = a.str("skillId");
        // A caller that leaves keepExisting out gets a plain replacement, in which the old folder
        // is not merged.
        bool keep_existing = a.opt<bool>("keepExisting").value_or(false);
        auto result = workspace::skills_import_dir_body(
            source, id, keep_existing ? workspace::ImportMode::KeepExisting : workspace::ImportMode::Replace);
        if (!result) return std::move(result).take_error();
        return Answer::ordered(workspace::import_result_json(*result));
    });
}

}  // namespace

// vek:registrar register_skills_commands
void register_skills_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    register_store(table);
    register_folders(table);
}

}  // namespace vek
