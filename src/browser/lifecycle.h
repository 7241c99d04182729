// The browser lifecycle: launching (or reconnecting to) the managed browser, the status record
// every lifecycle command answers with, closing or detaching, and attaching to the user's own
// browser over its remote-debugging port or the connector extension's link.
#pragma once

#include <string>

#include "core/app_host.h"
#include "core/json.h"
#include "core/result.h"

namespace vek::browser {

struct BrowserStatus {
    std::string chrome_path;
    std::string profile_path;
    bool connected = false;
    std::uint16_t port = 0;
    bool profile_exists = false;
    bool headless = false;
    bool attached = false;
    std::string user_chrome;
    bool extension = false;
    std::string extension_folder;
    std::vector<std::string> browsers;
    std::string note;

    OrderedJson to_json() const;
};

Result<BrowserStatus> build_browser_status(const AppHost& app);

// Reuses a connected session, reconnects to a managed browser left by an earlier run, or
// starts one. One launch at a time in the process.
Result<BrowserStatus> launch_managed_browser(const AppHost& app, bool headless);

// "the browser was not open", the detach text, or "browser closed". Never fails.
std::string close_browser();

Result<BrowserStatus> browser_attach(const AppHost& app);

}  // namespace vek::browser
