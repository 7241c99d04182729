/*
 * Keeps a process-wide map from run id to the process groups started under it, behind one Guarded
 * lock. Registering appends to the run's list and unregistering takes out one group, while a kill
 * moves the whole list out of the map first. A second kill of the same id therefore finds nothing
 * and answers false.
 */
#include "shell/runner/child_registry.h"

#include <algorithm>
#include <csignal>

namespace vek::shell {

Guarded<ChildGroupMap>& child_process_registry() {
    // Never destroyed: detached pool workers may still reach it while the process exits.
    static auto* registry = new Guarded<ChildGroupMap>("child process registry is unavailable");  // NOLINT
    return *registry;
}

void register_child_process(const std::string& run_id, pid_t group, std::function<bool()> alive,
                            std::function<void()> signal) {
    // A zero id would turn the later kill(-group) into a signal to the caller's own group, and a
    // negative one into a signal to a single process.
    if (group <= 0) return;
    (void)child_process_registry().with([&](ChildGroupMap& map) {
        auto& groups = map[run_id];
        // Terminals that ended since they were registered leave now.
        std::erase_if(groups, [](const ChildGroup& g) { return g.alive && !g.alive(); });
        groups.push_back(ChildGroup{group, std::move(alive), std::move(signal)});
    });
}

void unregister_child_process(const std::string& run_id, pid_t group) {
    (void)child_process_registry().with([&](ChildGroupMap& map) {
        auto it = map.find(run_id);
        if (it == map.end()) return;
        auto& groups = it->second;
        std::erase_if(groups, [&](const ChildGroup& g) { return g.group == group; });
        if (groups.empty()) map.erase(it);
    });
}

bool kill_child_process_group(const std::string& run_id) {
    auto taken = child_process_registry().with([&](ChildGroupMap& map) {
        std::vector<ChildGroup> groups;
        if (auto it = map.find(run_id); it != map.end()) {
            groups = std::move(it->second);
            map.erase(it);
        }
        return groups;
    });
    if (!taken || taken->empty()) return false;
    for (const auto& g : *taken) {
        // An entry with neither callback counts as alive and is signalled by its group id.
        if (g.signal) g.signal();
        else if (!g.alive || g.alive()) kill(-g.group, SIGKILL);
    }
    return true;
}

}  // namespace vek::shell
