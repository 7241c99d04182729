#include "app/run.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "app/command_registry.h"
#include "app/desktop/autostart.h"
#include "app/desktop/quit.h"
#include "app/secrets/secret_store.h"
#include "app/startup.h"
#include "host/plugins/http/http_requests.h"
#include "mcp/mcp_session.h"
#include "net/model_relay.h"
#include "net/proxy.h"
#include "shell/env/child_env.h"
#include "shell/env/process_lifetime.h"
#include "shell/env/process_warden.h"
#include "shell/env/process_tree.h"
#include "core/files.h"
#include "core/paths.h"
#include "host/crash_record.h"
#include "host/window_host.h"

namespace vek::app {
namespace {

bool has_flag(int argc, char** argv, std::string_view flag) {
    for (int i = 1; i < argc; ++i) {
        if (flag == argv[i]) return true;
    }
    return false;
}

// The panic log lives in the logs folder of the per-user directory once setup has made it.
void record_panic_log_path() {
    auto home = app_home_dir();
    if (!home) return;
    std::string logs = join_path(*home, "logs");
    if (create_dirs(logs, 0700)) host::set_panic_log_path(join_path(logs, "panic.log"));
}

// Starts the program again in this process's place with the same arguments, except that it
// starts shown: the user asked for the restart from the window. Only after the quit, so the
// children have ended and the window's state is saved; answers only when the start failed.
// The exec skips the exit handlers, so what they end is ended here.
int relaunch(int argc, char** argv) {
    mcp::mcp_kill_all_servers();
    shell::end_all_process_trees();
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && kAutostartArgument == argv[i]) continue;
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    ::execv("/proc/self/exe", args.data());
    std::perror("vek-agent: restart failed");
    return 1;
}

}  // namespace

int run(int argc, char** argv) {
    keep_freed_memory_for_reuse();
    host::install_crash_handlers();
    prepare_webkit_environment();
    std::signal(SIGPIPE, SIG_IGN);
    shell::end_child_trees_with_application();
    // What the children leave behind when this process is killed outright ends with it too.
    shell::keep_process_warden();
    record_panic_log_path();

    // Opening the Secret Service waits on D-Bus: it runs as the store's first queued job, so the
    // window never waits for it and every keyring command still runs after the store is chosen.
    secrets_startup_in_background(std::make_shared<DirectoryHost>());
    // Children see the proxy override the interface sets, not only the environment's.
    shell::set_effective_proxy_source(&net::effective_proxy_url);

    std::shared_ptr<CommandSurface> surface = make_command_surface();
    host::ShellOptions options;
    // A page that starts loading, or whose web process died, has no reader for its streams.
    auto drop_requests_of = [](const std::string& label) {
        net::drop_fetches_of_webview(label);
        plugins::drop_http_requests_of_webview(label);
    };
    options.on_page_load_started = drop_requests_of;
    options.on_web_process_terminated = drop_requests_of;
    // The language-server client reports status changes from its own threads.
    options.on_host_ready = [](AppHostPtr host) { keep_process_app_host(std::move(host)); };
    // Its kill may follow at once: the children end first.
    options.on_driver_closed_main_view = [] { shell::end_all_process_trees(); };
    options.automation = has_flag(argc, argv, "--automation");
    options.start_hidden = has_flag(argc, argv, kAutostartArgument);
    int status = host::run_shell(argc, argv, std::move(surface), std::move(options));
    if (status == 0 && relaunch_requested()) return relaunch(argc, argv);
    return status;
}

}  // namespace vek::app
