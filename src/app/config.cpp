/*
 * Supplies the application's fixed plugin settings, content security policy and command
 * permissions, and decides whether a URL falls inside a scope. make_capability turns the tables of
 * granted commands into grants keyed by plugin and command, and ties some of them to numbered URL
 * scopes. scope_allows_url checks a URL against such lists through url_pattern_matches, which
 * splits pattern and URL alike and then compares host and path separately. The tables are
 * constant, so the functions share no changing state.
 */
#include "app/config.h"

#include "app/build_settings.h"

namespace vek::app {
namespace {

std::string str(std::string_view s) { return std::string(s); }

// Plugin commands the interface may call, by plugin. "http" commands carry their own scope.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kGrantedCommands = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
             "supports_multiple_windows", "version", "shell_version"}},
    {"clipboard-manager", {"write_image", "write_text"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs", {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
            "read_text_file_lines_next"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                      "register_action_types", "register_listener", "remove_active", "request_permission",
                      "show"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
              "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"sql", {"close", "execute", "load", "select"}},
    {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
               "reset", "save", "set", "values"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "set_webview_zoom", "webview_position",
                 "webview_size"}},
    {"window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
                "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
                "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize",
                "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                "scene_identifier", "start_dragging", "theme", "title", "toggle_maximize"}},
};

const std::vector<std::string_view> kHttpCommands = {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body",
                                                     "fetch_send"};

// Wraps each pattern as an object with a "url" key, the shape scope_allows_url looks for.
std::vector<Json> url_list(std::initializer_list<std::string> urls) {
    std::vector<Json> out;
    for (const auto& u : urls) out.push_back(Json{{"url", u}});
    return out;
}

// Splits "scheme://authority/path" (or an opaque "scheme:rest") for matching.
struct UrlParts {
    std::string scheme;
    bool hierarchical = false;
    // Host together with any port and user-info, in lower case.
    std::string authority;
    std::string rest;  // path+query for hierarchical URLs, everything after ':' otherwise
};

std::optional<UrlParts> split_url(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    UrlParts p;
    p.scheme = std::string(url.substr(0, colon));
    for (char& c : p.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view after = url.substr(colon + 1);
    if (after.starts_with("//")) {
        p.hierarchical = true;
        after.remove_prefix(2);
        auto slash = after.find_first_of("/?#");
        p.authority = std::string(after.substr(0, slash));
        p.rest = slash == std::string_view::npos ? "/" : std::string(after.substr(slash));
        if (p.rest.front() != '/') p.rest.insert(p.rest.begin(), '/');
        // Only scheme and authority are lowered, since host names ignore case; the path keeps its
        // case and is compared exactly.
        for (char& c : p.authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
        p.rest = std::string(after);
    }
    return p;
}

// Matches the whole text, where '*' stands for any run of characters, empty or with slashes, so
// "**" means the same as "*". Other characters, '?' included, stand for themselves. With "/a*c"
// and "/abcc" the star first takes nothing, then "b", then "bc", after which the last "c" matches
// and both strings end together.
bool glob(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            star = p;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p, ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest star takes one more character and matching resumes just
            // after it. Earlier stars needn't be tried again, so no recursion is needed.
            p = star;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

WindowConfig main_window_config() { return WindowConfig{}; }

const std::vector<std::string>& plugin_order() {
    // Built on the first call and kept until the process exits, so the returned reference stays
    // valid.
    static const std::vector<std::string> kOrder = {
        "single-instance", "http", "store", "sql", "deep-link", "notification", "opener", "dialog",
        "clipboard-manager", "fs", "webview-guard", "updater", "process", "autostart", "window-state"};
    return kOrder;
}

const std::vector<std::string>& core_plugins() {
    static const std::vector<std::string> kCore = {"app", "event", "image", "menu", "path",
                                                   "resources", "tray", "webview", "window"};
    return kCore;
}

// Expects bare base64 digests, since the prefix and quotes are added here. With an empty list only
// scripts from the application's own origin may run.
std::string content_security_policy(const std::vector<std::string>& script_hashes) {
    std::string script_src = "'self'";
    for (const auto& h : script_hashes) script_src += " 'sha256-" + h + "'";
    // In a policy "*.host" covers subdomains but not the host itself, and a source without a port
    // covers only the scheme's default one. Hence the relay domain appears bare, with a wildcard,
    // and again with port 8443.
    std::string connect = "ipc: http://ipc.localhost wss://" + str(kSiteHost) + " wss://" + str(kRelayDomain) +
                          " wss://*." + str(kRelayDomain) + " wss://*." + str(kRelayDomain) + ":8443 ws://" +
                          str(kDevLanHostPort) + " ws://127.0.0.1:7001 ws://127.0.0.1:7791";
    return "default-src 'self'; script-src " + script_src +
           "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data: blob: asset: "
           "http://asset.localhost https:; frame-src vekpreview: http://vekpreview.localhost; connect-src " +
           connect;
}

Json plugin_settings() {
    return Json{
        {"deep-link",
         {{"desktop", {{"schemes", {"vekagent"}}}},
          {"mobile",
           {{{"appLink", true}, {"host", str(kSiteHost)}, {"pathPrefix", {"/qr"}}, {"scheme", {"https"}}},
            {{"scheme", {"vekagent"}}}}}}},
        {"updater",
         {{"endpoints",
           {"https://" + str(kSiteHost) +
            "/api/download/vek-agent/updater/{{target}}/{{arch}}/{{current_version}}"}}}},
    };
}

ipc::Capability make_capability() {
    ipc::Capability cap;
    const std::vector<std::string> main_only = {"main"};
    for (const auto& [plugin, commands] : kGrantedCommands) {
        for (auto command : commands) {
            // Yields keys such as "plugin:fs|exists". The nullopt means that the grant carries no
            // command scope.
            cap.grants["plugin:" + str(plugin) + "|" + str(command)].push_back(ipc::Grant{main_only, std::nullopt});
        }
    }
    // The five http commands each get an identical command scope of backend origins.
    int scope_id = 0;
    // Takes scope ids 0 to 4, which leaves scope_id at 5 for the opener scope below.
    for (auto command : kHttpCommands) {
        cap.command_scopes[scope_id] = ipc::Scope{
            url_list({"https://" + str(kSiteHost) + "/**", "https://" + str(kApiHost) + "/**",
                      "http://127.0.0.1:7001/**", "http://localhost:7001/**", str(kDevLanOrigin) + "/**"}),
            {}};
        cap.grants["plugin:http|" + str(command)].push_back(ipc::Grant{main_only, scope_id});
        ++scope_id;
    }
    cap.command_scopes[scope_id] =
        ipc::Scope{url_list({"weixin://*", "x-apple.systempreferences:*", "ms-settings:privacy-microphone"}), {}};
    // The table above already granted open_url without a scope, so this key ends up with two
    // grants, the second bound to scope 5.
    cap.grants["plugin:opener|open_url"].push_back(ipc::Grant{main_only, scope_id});
    cap.grants["plugin:sql|select"].push_back(ipc::Grant{main_only, std::nullopt});
    cap.global_scopes["opener"] = ipc::Scope{url_list({"mailto:*", "tel:*", "http://*", "https://*"}), {}};
    cap.global_scopes["fs"] = ipc::Scope{};
    return cap;
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
    auto p = split_url(pattern);
    auto u = split_url(url);
    if (!p || !u || p->scheme != u->scheme || p->hierarchical != u->hierarchical) return false;
    if (!p->hierarchical) return glob(p->rest, u->rest);
    // A user-info part could make a foreign host look like an allowed one.
    if (u->authority.find('@') != std::string::npos) return false;
    if (p->authority == "*") return glob(p->rest == "/" ? "/*" : p->rest, u->rest);
    // The port is part of the authority, so a pattern for localhost:7001 matches neither another
    // port nor a URL that leaves the port out.
    if (!glob(p->authority, u->authority)) return false;
    // "/**" covers every path, including the bare origin.
    return glob(p->rest, u->rest);
}

// A deny match wins over an allow match, and a URL that matches neither list is refused, so two
// empty lists allow nothing.
bool scope_allows_url(const std::vector<Json>& allow, const std::vector<Json>& deny, std::string_view url) {
    auto matches = [&](const std::vector<Json>& list) {
        for (const auto& entry : list) {
            // The checks run in this order because reading a missing key of a const object is
            // undefined and get throws on a non-string. Entries of another shape are skipped.
            if (entry.is_object() && entry.contains("url") && entry["url"].is_string() &&
                url_pattern_matches(entry["url"].get<std::string>(), url)) {
                return true;
            }
        }
        return false;
    };
    return !matches(deny) && matches(allow);
}

}  // namespace vek::app
