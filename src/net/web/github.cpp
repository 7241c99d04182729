/*
 * Sends single GET requests to the GitHub REST API, with the user's token where one is found, and
 * locates helper programs such as gh. github_get checks the path, fetches the token and follows
 * redirects itself, vetting each address and deciding about the token again before each request.
 * The token comes from the environment or from running gh, and is cached behind a mutex for the
 * whole process. The hosts come from a second locked slot that tests can replace.
 */
#include "net/web/github.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "net/web/web_client.h"
#include "shell/env/child_process.h"
#include "shell/env/login_env.h"

namespace vek::net {

namespace {

constexpr std::string_view kDefaultAccept = "application/vnd.github+json";
constexpr std::string_view kApiVersion = "2022-11-28";
constexpr std::size_t kMaxPathBytes = 2000;
constexpr std::chrono::milliseconds kApiTimeout{25000};
// Counts the first request, so two redirects are followed and a third ends the call with an error.
constexpr int kMaxApiRequests = 3;
constexpr std::chrono::seconds kNoTokenTrust{600};
constexpr std::chrono::milliseconds kGhTimeLimit{5000};
constexpr std::size_t kMinGhToken = 20;

struct HostsSlot {
    std::mutex mu;
    // Unset means the built-in hosts of a default GithubHosts.
    std::optional<GithubHosts> test_hosts;
};

HostsSlot& hosts_slot() {
    static HostsSlot slot;
    return slot;
}

struct TokenCache {
    std::mutex mu;
    // Tells "never looked up" apart from "looked up and found nothing", since token is empty in
    // both cases.
    bool looked_up = false;
    std::chrono::steady_clock::time_point at;
    std::optional<std::string> token;
};

TokenCache& token_cache() {
    static TokenCache cache;
    return cache;
}

std::optional<std::string> env_token(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
    std::string t = trim_unicode(v);
    if (t.empty()) return std::nullopt;
    return t;
}

bool has_white_space(std::string_view text) {
    for (unsigned char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return true;
    }
    return false;
}

// Asks gh for the token of the configured web host. A missing program, a timeout, a non-zero exit
// and implausible output all end as "no token", so the request can still go out without one.
std::optional<std::string> gh_token() {
    auto gh = find_tool("gh");
    if (!gh) return std::nullopt;
    shell::ChildSpec spec;
    spec.program = *gh;
    spec.args = {"auth", "token", "--hostname", github_hosts().web_host};
    spec.stdout_target = shell::StdioTarget::Pipe;
    // Messages from gh are dropped, so they cannot mix with the token read from its output.
    spec.stderr_target = shell::StdioTarget::Null;
    auto run = shell::run_captured_bounded(std::move(spec), {kGhTimeLimit, 64 * 1024});
    if (!run || run->status.kind != shell::ExitKind::Exited || run->status.code != 0) return std::nullopt;
    std::string token = trim_unicode(utf8_lossy(run->out));
    // The length is judged after trimming, so the line break gh prints at the end does no harm;
    // white space inside means the output is a message and not a token.
    if (token.size() < kMinGhToken || has_white_space(token)) return std::nullopt;
    return token;
}

bool path_allowed(const std::string& path) {
    return !path.empty() && path.front() == '/' && !path.starts_with("//") &&
           path.find("://") == std::string::npos && path.size() <= kMaxPathBytes;
}

}  // namespace

std::string GithubHosts::api_host() const {
    auto parsed = parse_url(api_base);
    // An unparsable base is returned whole, so callers still have a text to compare and to show.
    return parsed ? parsed->host : api_base;
}

GithubHosts github_hosts() {
    // The caller gets a copy, so the lock is not held while the hosts are in use.
    std::lock_guard lock(hosts_slot().mu);
    return hosts_slot().test_hosts.value_or(GithubHosts{});
}

void set_github_hosts_for_test(std::optional<GithubHosts> hosts) {
    std::lock_guard lock(hosts_slot().mu);
    hosts_slot().test_hosts = std::move(hosts);
}

std::optional<std::string> find_tool(const std::string& name) {
    if (auto path = shell::effective_path()) {
        std::string_view rest = *path;
        while (true) {
            auto colon = rest.find(':');
            std::string dir(rest.substr(0, colon));
            // An empty PATH entry, which a shell reads as the current folder, is skipped: "/a::/b"
            // tries only /a and /b.
            if (!dir.empty()) {
                std::string candidate = join_path(dir, name);
                if (is_regular_file(candidate)) return candidate;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // Fallbacks for when the effective PATH is unknown or does not list the folder that holds the
    // tool.
    for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) {
        std::string candidate = join_path(dir, name);
        if (is_regular_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> github_token() {
    auto& cache = token_cache();
    // Held for the whole lookup: concurrent callers wait and then read its result.
    std::lock_guard lock(cache.mu);
    auto now = std::chrono::steady_clock::now();
    // A found token is kept until the process ends or a test resets it. A miss is asked again
    // after a while: one stored at second 0 still answers at second 599, and at second 600 the
    // lookup runs again.
    if (cache.looked_up && (cache.token || now - cache.at < kNoTokenTrust)) return cache.token;
    std::optional<std::string> token = env_token("GH_TOKEN");
    if (!token) token = env_token("GITHUB_TOKEN");
    if (!token) token = gh_token();
    cache.looked_up = true;
    // Taken after the lookup, because waiting for gh can itself use up to five seconds.
    cache.at = std::chrono::steady_clock::now();
    cache.token = token;
    return token;
}

void reset_github_token_for_test() {
    auto& cache = token_cache();
    std::lock_guard lock(cache.mu);
    cache.looked_up = false;
    cache.token.reset();
}

OrderedJson github_response_json(const GithubResponse& response) {
    OrderedJson out;
    out["status"] = response.status;
    out["body"] = response.body;
    out["authenticated"] = response.authenticated;
    return out;
}

bool token_may_go_to(const ParsedUrl& url, std::string_view api_host) {
    return url.scheme == "https" && url.host == api_host && !url.port;
}

Result<GithubResponse> github_get(const std::string& path, const std::optional<std::string>& accept) {
    // One copy serves the whole call, so the base address and the host used for the checks belong
    // together.
    GithubHosts hosts = github_hosts();
    std::string api_host = hosts.api_host();
    if (!path_allowed(path)) return invalid_argument("path must be an " + api_host + " path starting with '/'");
    auto token = github_token();
    auto client = http_client_build(kApiTimeout);
    if (!client) return std::move(client).take_error();
    auto url = parse_url(hosts.api_base + path);
    if (!url) return invalid_argument("bad path: " + url.error());
    ParsedUrl current = *url;
    for (int request = 1;; ++request) {
        if (request > kMaxApiRequests) return bare_error("too many GitHub API redirects");
        // Repeated for each hop, since a redirect brings a new address that has not been vetted.
        auto vetted = guard_public_host(current, false);
        if (!vetted) return std::move(vetted).take_error();
        WebRequest req;
        req.url = current;
        req.vetted = std::move(*vetted);
        req.headers.emplace_back("Accept", accept.value_or(std::string(kDefaultAccept)));
        req.headers.emplace_back("X-GitHub-Api-Version", std::string(kApiVersion));
        // Judged on every hop: a redirect that keeps the host but drops to http loses the token.
        bool send_token = token && token_may_go_to(current, api_host);
        if (send_token) req.headers.emplace_back("Authorization", "Bearer " + *token);
        std::string kept;
        req.on_head = [](const WebHead& head) {
            // A redirect is judged by its head alone, so its body is skipped.
            return head.status >= 300 && head.status < 400 ? BodyAction::Skip : BodyAction::Read;
        };
        req.on_data = [&](std::string_view piece) {
            // Nothing past the kept part is read.
            std::size_t room = kGithubBodyKeep - kept.size();
            kept.append(piece.substr(0, std::min(room, piece.size())));
            return kept.size() < kGithubBodyKeep;
        };
        auto sent = send_web_request(*client, std::move(req));
        if (!sent) return std::move(sent).take_error();
        int status = sent->head.status;
        if (status >= 300 && status < 400) {
            auto off = [&] {
                return bare_error("GitHub API redirected off " + api_host + " (" + std::to_string(status) + ")");
            };
            auto loc = usable_location(sent->head);
            if (!loc) return off();
            // Only a hop that stays on the API host is followed, so the token never leaves it.
            auto target = resolve_location(current, *loc);
            if (!target || target->host != api_host) return off();
            current = std::move(*target);
            continue;
        }
        GithubResponse out;
        out.status = status;
        out.body = utf8_lossy(kept);
        // Reports on the last hop only: true when the request that produced this answer carried
        // the token.
        out.authenticated = send_token;
        return out;
    }
}

}  // namespace vek::net

namespace vek {

// vek:registrar register_github_commands
void register_github_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    table.add_blocking("github_api_get", [](const ipc::Args& a) -> ipc::Answer {
        auto path = a.str("path");
        auto accept = a.opt_str("accept");
        auto got = net::github_get(path, accept);
        if (!got) return ipc::Answer::error(got.error());
        return ipc::Answer::ordered(net::github_response_json(*got));
    });
}

}  // namespace vek
