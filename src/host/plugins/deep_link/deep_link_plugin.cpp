// The deep-link plugin's get_current: the "vekagent:" URLs this process was started with
// (read from its own command line), then those later launches handed over before the page
// asked, or null when there were none.
// vek:registrar register_deep_link_plugin
#include "app/command_registry.h"
#include "core/files.h"
#include "host/plugins/deep_link/deep_link_inbox.h"
#include "host/plugins/deep_link/deep_link_urls.h"

namespace vek {
namespace {

constexpr std::size_t kMaxCommandLineBytes = 1 << 20;

std::vector<std::string> start_urls() {
    auto cmdline = read_regular_file("/proc/self/cmdline", kMaxCommandLineBytes);
    if (!cmdline) return {};
    std::vector<std::string> args;
    std::string_view rest = *cmdline;
    while (!rest.empty()) {
        auto end = rest.find('\0');
        args.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return plugins::deep_link_urls(args);
}

}  // namespace

void register_deep_link_plugin(ipc::CommandTable&, ipc::PluginRouter& plugins) {
    plugins.add("deep-link", "get_current", ipc::Mode::Sync, [](const ipc::Args&) {
        auto urls = start_urls();
        for (auto& url : plugins::deep_link_inbox().take_for_page()) urls.push_back(std::move(url));
        return urls.empty() ? ipc::Answer::null() : ipc::Answer::json(urls);
    });
}

}  // namespace vek
