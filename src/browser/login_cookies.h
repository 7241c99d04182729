// The data side of copying one site's sign-in from the user's browser: which site an address
// names (the host whose cookies are read, never a user-information part that could pose as
// another site), the cookie addresses asked for, and the conversion of the cookies that
// "Network.getCookies" answers into the parameters "Storage.setCookies" takes.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::browser {

struct LoginSite {
    std::string host;                     // the host (and port, when one was given) whose cookies are read
    std::vector<std::string> cookie_urls;  // the addresses asked for, in order
};

// An http or https address with a host. User information is dropped: in
// "https://trusted.example@bank.example/" the site is bank.example. Anything else is
// INVALID_ARGUMENT "not a site address: " and the text as passed.
Result<LoginSite> login_site_of(const std::string& url);

// One parameter object per input element, same order; cannot fail.
std::vector<Json> cookie_params_from_cookies(const std::vector<Json>& cookies);

}  // namespace vek::browser
