// The application configuration: the main window, the content-security policy of the bundle
// pages, plugin settings and the permission tables of the shell's plugins.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "ipc/plugins.h"

namespace vek::app {

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title = "Vek Agent";
    int width = 1280, height = 860;
    int min_width = 400, min_height = 640;
    bool decorations = false;
};

WindowConfig main_window_config();

// The policy of a bundle HTML page, with one 'sha256-…' source per script asset.
std::string content_security_policy(const std::vector<std::string>& script_hashes);

// Plugin settings as the plugins read them ("deep-link", "updater").
Json plugin_settings();

// The shell's plugins in registration order, then the core plugins it always has.
const std::vector<std::string>& plugin_order();
const std::vector<std::string>& core_plugins();

// The resolved grants and scopes of the application's one capability.
ipc::Capability make_capability();

// A plugin scope check: true when the URL matches an allow pattern and no deny pattern.
bool scope_allows_url(const std::vector<Json>& allow, const std::vector<Json>& deny, std::string_view url);
bool url_pattern_matches(std::string_view pattern, std::string_view url);

}  // namespace vek::app
