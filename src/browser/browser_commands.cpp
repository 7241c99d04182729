// The browser automation commands that read and act on pages of the current session. They
// wait on the browser, so they run on the blocking pool.
#include "browser/actions.h"
#include "browser/browser_args.h"
#include "browser/frames.h"
#include "browser/page_read.h"
#include "browser/shots.h"
#include "browser/snapshot.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "ipc/result_answer.h"

namespace vek {

using ipc::answer_of;

// vek:registrar register_browser_page_commands
void register_browser_page_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    using namespace browser;
    // The commands in this table share one path: the lambda decodes its arguments, calls the
    // browser function of the same name and hands the outcome to answer_of. The string is what
    // callers send, so renaming it breaks them.
    table.add_blocking("browser_snapshot", [](const ipc::Args& a) { return answer_of(browser_snapshot(a.get<SnapshotArgs>("args"))); });
    table.add_blocking("browser_text", [](const ipc::Args& a) { return answer_of(browser_text(a.get<TextArgs>("args"))); });
    table.add_blocking("browser_eval", [](const ipc::Args& a) { return answer_of(browser_eval(a.get<EvalArgs>("args"))); });
    // Console and network share EventsArgs, so a field added to that record reaches both commands.
    table.add_blocking("browser_console", [](const ipc::Args& a) { return answer_of(browser_console(a.get<EventsArgs>("args"))); });
    table.add_blocking("browser_network", [](const ipc::Args& a) { return answer_of(browser_network(a.get<EventsArgs>("args"))); });
    // Takes a bare optional "tab" key at the top level instead of a record under "args".
    table.add_blocking("browser_front", [](const ipc::Args& a) { return answer_of(browser_front(a.opt_str("tab"))); });
    table.add_blocking("browser_act", [](const ipc::Args& a) { return answer_of(browser_act(a.get<ActArgs>("args"))); });
    table.add_blocking("browser_key", [](const ipc::Args& a) { return answer_of(browser_key(a.get<KeyArgs>("args"))); });
    table.add_blocking("browser_scroll", [](const ipc::Args& a) { return answer_of(browser_scroll(a.get<ScrollArgs>("args"))); });
    table.add_blocking("browser_screenshot", [](const ipc::Args& a) { return answer_of(browser_screenshot(a.get<ShotArgs>("args"))); });
    // PointArgs carries plain coordinates, so this command cannot see whether they were given.
    table.add_blocking("browser_point", [](const ipc::Args& a) { return answer_of(browser_point(a.get<PointArgs>("args"))); });
    // Also reads its key directly: "since" is an optional unsigned number, and its absence is
    // passed on as an empty optional.
    table.add_blocking("browser_frame", [](const ipc::Args& a) { return answer_of(browser_frame(a.opt<std::uint64_t>("since"))); });
}

}  // namespace vek
