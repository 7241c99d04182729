#include "shell/runner/child_registry.h"

#include <algorithm>
#include <csignal>

namespace vek::shell {

Guarded<ChildGroupMap>& child_process_registry() {
    static Guarded<ChildGroupMap> registry("child process registry is unavailable");
    return registry;
}

void register_child_process(const std::string& run_id, pid_t group) {
    if (group <= 0) return;
    (void)child_process_registry().with([&](ChildGroupMap& map) { map[run_id].push_back(group); });
}

void unregister_child_process(const std::string& run_id, pid_t group) {
    (void)child_process_registry().with([&](ChildGroupMap& map) {
        auto it = map.find(run_id);
        if (it == map.end()) return;
        auto& groups = it->second;
        groups.erase(std::remove(groups.begin(), groups.end(), group), groups.end());
        if (groups.empty()) map.erase(it);
    });
}

bool kill_child_process_group(const std::string& run_id) {
    auto taken = child_process_registry().with([&](ChildGroupMap& map) {
        std::vector<pid_t> groups;
        if (auto it = map.find(run_id); it != map.end()) {
            groups = std::move(it->second);
            map.erase(it);
        }
        return groups;
    });
    if (!taken || taken->empty()) return false;
    for (pid_t group : *taken) kill(-group, SIGKILL);
    return true;
}

}  // namespace vek::shell
