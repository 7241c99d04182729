// The deep-link plugin's get_current: the "vekagent:" URLs this process was started with
// (read from its own command line), or null when there were none.
// vek:registrar register_deep_link_plugin
#include "app/command_registry.h"
#include "core/files.h"

namespace vek {
namespace {

constexpr std::string_view kScheme = "vekagent:";

std::vector<std::string> start_urls() {
    std::vector<std::string> urls;
    auto cmdline = read_regular_file("/proc/self/cmdline", 1 << 20);
    if (!cmdline) return urls;
    std::string_view rest = *cmdline;
    bool first = true;
    while (!rest.empty()) {
        auto end = rest.find('\0');
        auto arg = rest.substr(0, end);
        if (!first && arg.starts_with(kScheme)) urls.emplace_back(arg);
        first = false;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return urls;
}

}  // namespace

void register_deep_link_plugin(ipc::CommandTable&, ipc::PluginRouter& plugins) {
    plugins.add("deep-link", "get_current", ipc::Mode::Sync, [](const ipc::Args&) {
        auto urls = start_urls();
        return urls.empty() ? ipc::Answer::null() : ipc::Answer::json(urls);
    });
}

}  // namespace vek
