// The DOM of a page after its scripts ran, from a one-off headless browser with a fresh
// profile. The address must pass the public-address rule, and so must every request the
// browser makes afterwards: it reaches the network only through the guard proxy. The
// browser's whole process group is ended before its profile is removed.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace vek::browser {

struct RenderOptions {
    bool allow_local = false;  // localhost names may be reached (tests)
};

// The arguments of the render browser (without the program).
std::vector<std::string> render_browser_args(const std::string& profile_dir, std::uint16_t proxy_port,
                                             const std::string& url);

Result<std::string> web_render_dom(const std::string& url, const RenderOptions& options = {});

}  // namespace vek::browser
