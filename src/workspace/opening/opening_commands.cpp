// Registers the folder browser, the default workspace folder, opening, revealing and the
// editor list. All run on the caller's thread; their walks are bounded by the entry limit.
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "shell/env/login_env.h"
#include "workspace/opening/opening.h"

namespace vek {

using ipc::Answer;
using ipc::Args;
using ipc::Mode;

// vek:registrar register_opening_commands
void register_opening_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    table.add("workspace_default_path", Mode::Sync, [](const Args&) -> Answer {
        auto path = workspace::workspace_default_path_body();
        if (!path) return std::move(path).take_error();
        return Answer::json(Json(*path));
    });
    table.add("fs_browse_dirs", Mode::Sync, [](const Args& a) -> Answer {
        auto path = a.opt_str("path");
        bool show_hidden = a.opt<bool>("showHidden").value_or(false);
        auto max_entries = a.opt<std::uint64_t>("maxEntries");
        auto listing = workspace::fs_browse_dirs_body(path, show_hidden, max_entries);
        if (!listing) return std::move(listing).take_error();
        return Answer::ordered(workspace::browse_listing_json(*listing));
    });
    table.add("reveal_path", Mode::Sync, [](const Args& a) -> Answer {
        auto path = a.str("path");
        auto roots = a.opt<std::vector<std::string>>("roots");
        auto done = workspace::reveal_path_body(path, workspace::desktop_opener(), roots);
        if (!done) return std::move(done).take_error();
        return Answer::null();
    });
    table.add("open_path", Mode::Sync, [](const Args& a) -> Answer {
        auto path = a.str("path");
        auto roots = a.opt<std::vector<std::string>>("roots");
        auto done = workspace::open_path_body(path, workspace::desktop_opener(), roots);
        if (!done) return std::move(done).take_error();
        return Answer::null();
    });
    table.add("open_path_with", Mode::Sync, [](const Args& a) -> Answer {
        auto path = a.str("path");
        auto with = a.str("with");
        auto done = workspace::open_path_with_body(path, with, workspace::desktop_opener(), shell::effective_path());
        if (!done) return std::move(done).take_error();
        return Answer::null();
    });
    table.add("editor_apps", Mode::Sync, [](const Args&) -> Answer {
        return Answer::ordered(workspace::editor_apps_json(workspace::editor_apps_body(shell::effective_path())));
    });
}

}  // namespace vek
