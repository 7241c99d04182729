// AppHost: the application handle that long-running command bodies receive.
// The GTK host and the headless runner (vekctl, tests) each implement emit.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace vek {

class AppHost {
public:
    virtual ~AppHost() = default;

    virtual Result<std::string> app_home_dir() const;
    virtual Result<std::string> default_workspace_dir() const;
    virtual Result<std::string> dev_secrets_dir() const;
    virtual bool platform_flag() const { return false; }
    // Sends a named event with a JSON payload to every web view. Failures are dropped.
    virtual void emit(std::string_view event, const Json& payload) = 0;
};

using AppHostPtr = std::shared_ptr<AppHost>;

// The application's directories without an interface to send events to.
class DirectoryHost : public AppHost {
public:
    void emit(std::string_view, const Json&) override {}
};

// The application handle that setup keeps for the process, for work that outlives every
// command (language-server status events). The first value stored wins; nothing before.
void keep_process_app_host(AppHostPtr host);
AppHostPtr process_app_host();

// Event names accepted by the shell: alphanumerics and - / : _
bool is_valid_event_name(std::string_view name);

}  // namespace vek
