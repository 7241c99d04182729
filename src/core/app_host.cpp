#include "core/app_host.h"

#include "core/paths.h"

namespace vek {

Result<std::string> AppHost::app_home_dir() const { return vek::app_home_dir(); }
Result<std::string> AppHost::default_workspace_dir() const { return vek::default_workspace_dir(); }
Result<std::string> AppHost::dev_secrets_dir() const { return vek::dev_secrets_dir(); }

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace vek
