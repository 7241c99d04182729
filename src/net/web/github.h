// GitHub access for the agents: one GET on the REST API host with the user's token (from
// GH_TOKEN, GITHUB_TOKEN or `gh auth token`), sent to that host only, over https only, and
// never along a redirect elsewhere; and the lookup of helper programs (`gh`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "core/url.h"

namespace vek::net {

// Where GitHub lives. Fixed for the application; tests point it at their loopback servers
// (through a proxy) with plain-http bases.
struct GithubHosts {
    std::string web_host = "github.com";
    std::string api_base = "https://api.github.com";
    std::string archive_base = "https://codeload.github.com";

    std::string api_host() const;
};

GithubHosts github_hosts();
void set_github_hosts_for_test(std::optional<GithubHosts> hosts);

inline constexpr std::size_t kGithubBodyKeep = 8388608;

struct GithubResponse {
    int status = 0;
    std::string body;  // valid UTF-8, at most 8 MiB of the body before decoding
    bool authenticated = false;
};

OrderedJson github_response_json(const GithubResponse& response);

// Whether a request to url may carry the token: the API host on the default https port.
bool token_may_go_to(const ParsedUrl& url, std::string_view api_host);

// GET api_base + path (path must start with one "/" and stay on the API host).
Result<GithubResponse> github_get(const std::string& path, const std::optional<std::string>& accept);

// The user's token, looked up once and kept; a failed lookup is trusted for 600 s.
std::optional<std::string> github_token();
void reset_github_token_for_test();

// The helper program's path: the effective PATH, then /opt/homebrew/bin, /usr/local/bin,
// /usr/bin; regular files only.
std::optional<std::string> find_tool(const std::string& name);

}  // namespace vek::net
