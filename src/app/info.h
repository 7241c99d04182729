// Application information and device facts: what this build and this machine are.
#pragma once

#include <optional>
#include <string>

#include "core/app_host.h"
#include "core/json.h"

namespace vek::app {

OrderedJson platform_capabilities();
OrderedJson diag_platform();
OrderedJson get_app_urls();
// Computed once per process; later calls answer the cached record.
OrderedJson collect_native_risk(const AppHost& host);

// The pieces of the device facts, exposed for tests.
std::string machine_id_from_files(const std::string& primary, const std::string& secondary);
std::string os_version_from_release(const std::string& release_text);
bool product_name_is_vm(const std::string& product_name);
std::int64_t install_ts_from(const std::optional<std::string>& app_home, std::int64_t now);

}  // namespace vek::app
