// What the HTTP plugin offers the rest of the shell besides its commands.
#pragma once

#include <string_view>

namespace vek::plugins {

// Ends every HTTP plugin request started by the web view with this label (its page is
// loading anew, so nobody will read those bodies); requests of other web views stay.
void drop_http_requests_of_webview(std::string_view label);

}  // namespace vek::plugins
