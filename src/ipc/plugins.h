// The shell's own plugin commands ("plugin:<plugin>|<command>") and the permission check
// that guards them: a call is admitted only when a grant for its key names the calling
// window; the grant's command scopes and the plugin's global scope go with the call.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/command_table.h"

namespace vek::ipc {

struct Grant {
    std::vector<std::string> windows;  // label patterns ("main")
    std::optional<int> scope_id;       // command scope
};

struct Scope {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

struct Capability {
    std::map<std::string, std::vector<Grant>> grants;  // "plugin:<p>|<c>" -> grants
    std::map<int, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;  // plugin name -> scope
};

// "Command <name> not allowed by ACL"
std::string command_not_allowed(std::string_view name);

class PluginRouter {
public:
    explicit PluginRouter(Capability capability) : capability_(std::move(capability)) {}

    // Registers the body of "plugin:<plugin>|<command>".
    void add(std::string_view plugin, std::string_view command, Mode mode, Handler handler);
    // An asynchronous plugin command whose body blocks: it runs and answers on the blocking pool.
    void add_blocking(std::string_view plugin, std::string_view command, Handler handler);
    // A plugin command that answers later from whichever thread the answer is known on.
    void add_deferred(std::string_view plugin, std::string_view command, Mode mode, DeferredHandler handler);

    static bool is_plugin_call(std::string_view name) { return name.starts_with("plugin:"); }

    // Checks the grant, attaches scopes and runs the plugin command. Always answers.
    void dispatch(Call call, Responder respond) const;

    const Capability& capability() const { return capability_; }
    bool has(std::string_view key) const;
    std::vector<std::string> registered_keys() const;

private:
    struct Entry {
        Mode mode;
        Handler handler;
        bool blocks = false;
        DeferredHandler deferred;  // set instead of handler
    };
    Capability capability_;
    std::map<std::string, std::shared_ptr<const Entry>, std::less<>> entries_;
};

}  // namespace vek::ipc
