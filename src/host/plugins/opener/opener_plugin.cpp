// The opener plugin's open_url: a URL the opener scopes allow is handed to xdg-open, run
// directly (no shell) in its own process group with default signal handling.
// vek:registrar register_opener_plugin
#include <signal.h>
#include <spawn.h>
#include <cstring>
#include <sys/wait.h>

#include <thread>

#include "app/command_registry.h"
#include "app/config.h"
#include "core/spawn_attr.h"

extern char** environ;

namespace vek {
namespace {

constexpr const char* kOpener = "xdg-open";

Result<void> spawn_opener(const std::string& url) {
    SpawnAttr attr;
    std::string program = kOpener;
    std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, kOpener, nullptr, attr.get(), argv.data(), environ);
    if (rc != 0) return bare_error(std::string("failed to run ") + kOpener + ": " + std::strerror(rc));
    // Reap the opener so it leaves no zombie; its exit status is not the caller's concern.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace

void register_opener_plugin(ipc::CommandTable&, ipc::PluginRouter& plugins) {
    plugins.add_blocking("opener", "open_url", [](const ipc::Args& a) -> ipc::Answer {
        auto url = a.str("url");
        if (a.opt_str("with")) return not_supported("opening a URL with a chosen program");
        if (!app::scope_allows_url(a.call().scope_allow, a.call().scope_deny, url)) {
            return bare_error("Not allowed to open url " + url);
        }
        auto done = spawn_opener(url);
        if (!done) return std::move(done).take_error();
        return ipc::Answer::null();
    });
}

}  // namespace vek
