// The IPC commands of the browser lifecycle, tabs, navigation, the connector extension and
// the login import.
#include "browser/browser_session.h"
#include "browser/connector_extension.h"
#include "browser/connector_listener.h"
#include "browser/lifecycle.h"
#include "browser/login_cookies.h"
#include "browser/tab_commands.h"
#include "core/native_error.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "ipc/result_answer.h"

namespace vek::ipc {

template <>
struct ArgDecoder<browser::NavigateRequest> {
    static std::optional<std::string> decode(const Json& v, browser::NavigateRequest& out) {
        if (!v.is_object()) return invalid_type(v, "struct NavigateArgs");
        auto text = [&](const char* key) -> std::optional<std::string> {
            auto it = v.find(key);
            if (it == v.end() || it->is_null()) return std::nullopt;
            if (!it->is_string()) throw std::invalid_argument(invalid_type(*it, "a string"));
            return it->get<std::string>();
        };
        try {
            auto url = text("url");
            if (!url) return "missing field `url`";
            out.url = *url;
            out.tab = text("tab");
            out.mode = text("mode");
            if (auto hosts = v.find("approved_hosts"); hosts != v.end() && hosts->is_array()) {
                for (const auto& h : *hosts) {
                    if (h.is_string()) out.approved_hosts.push_back(h.get<std::string>());
                }
            }
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::nullopt;
    }
};

}  // namespace vek::ipc

namespace vek::browser {

using ipc::answer_of;

namespace {

const AppHost& host_of(const ipc::Args& a) {
    static DirectoryHost fallback;
    return a.call().host ? *a.call().host : fallback;
}

ipc::Answer status_answer(const Result<BrowserStatus>& status) {
    if (!status.ok()) return ipc::Answer::error(status.error());
    return ipc::Answer::ordered(status->to_json());
}

struct InstallTarget {
    std::string_view browser;
    std::string_view app_name;
};
constexpr InstallTarget kInstallTargets[] = {
    {"chrome", "Google Chrome"},   {"edge", "Microsoft Edge"},
    {"brave", "Brave Browser"},    {"chrome-for-testing", "Google Chrome for Testing"},
    {"chromium", "Chromium"},
};

Result<OrderedJson> install_extension(const AppHost& app, const std::string& browser) {
    ensure_connector_listener();
    auto folder = write_connector_extension(app);
    if (!folder.ok()) return std::move(folder).take_error();
    bool known = false;
    for (const auto& t : kInstallTargets) known = known || t.browser == browser;
    if (!known) return invalid_argument("unknown browser " + browser + "; use chrome, edge or brave");
    OrderedJson j;
    j["connected"] = false;
    j["steps"] = OrderedJson::array();
    j["folder"] = *folder;
    j["error"] = native_error_to_string(not_supported("automatic extension install is only available on macOS for now"));
    return j;
}

Result<OrderedJson> import_login(const AppHost& app, const std::string& url) {
    auto site = login_site_of(url);
    if (!site.ok()) return std::move(site).take_error();
    auto link = browser_session(SessionSlot::Connector);
    if (!link) return not_found("the Vek Agent Connector extension is not connected; importing a login needs it");
    if (browser_session() == link) {
        return invalid_argument(
            "the browser in use is the user's own Chrome; its sign-ins are already available, nothing to import");
    }
    auto created = link->call("Target.createTarget", Json{{"url", "about:blank"}});
    if (!created.ok()) return std::move(created).take_error();
    std::string id = created->contains("targetId") && (*created)["targetId"].is_string()
                         ? (*created)["targetId"].get<std::string>()
                         : "";
    auto attached = link->call("Target.attachToTarget", Json{{"targetId", id}, {"flatten", true}});
    Result<Json> cookies = attached.ok() ? link->call("Network.getCookies", Json{{"urls", site->cookie_urls}},
                                                      (*attached)["sessionId"].get<std::string>())
                                         : Result<Json>(std::move(attached).take_error());
    (void)link->call("Target.closeTarget", Json{{"targetId", id}});
    link->tab_sessions.with([&](auto& m) { m.erase(id); });
    if (!cookies.ok()) return std::move(cookies).take_error();
    std::vector<Json> list;
    if (auto it = cookies->find("cookies"); it != cookies->end() && it->is_array()) list.assign(it->begin(), it->end());
    OrderedJson answer;
    answer["host"] = site->host;
    answer["cookies"] = list.size();
    if (list.empty()) return answer;
    if (!browser_session()) {
        auto launched = launch_managed_browser(app, false);
        if (!launched.ok()) return std::move(launched).take_error();
    }
    auto target = require_browser_session();
    if (!target.ok()) return std::move(target).take_error();
    auto set = (*target)->call("Storage.setCookies", Json{{"cookies", cookie_params_from_cookies(list)}});
    if (!set.ok()) return std::move(set).take_error();
    return answer;
}

}  // namespace

}  // namespace vek::browser

namespace vek {

// vek:registrar register_browser_lifecycle_commands
using namespace browser;

void register_browser_lifecycle_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    table.add_blocking("browser_open", [](const ipc::Args& a) {
        return status_answer(launch_managed_browser(host_of(a), a.opt<bool>("headless").value_or(false)));
    });
    table.add_blocking("browser_status", [](const ipc::Args& a) { return status_answer(build_browser_status(host_of(a))); });
    table.add_blocking("browser_close", [](const ipc::Args&) { return ipc::Answer::json(Json(close_browser())); });
    table.add_blocking("browser_attach", [](const ipc::Args& a) { return status_answer(browser_attach(host_of(a))); });
    table.add_blocking("browser_tabs", [](const ipc::Args&) { return answer_of(browser_tabs()); });
    table.add_blocking("browser_new_tab", [](const ipc::Args& a) {
        return answer_of(browser_new_tab(a.opt_str("url"), a.opt<std::vector<std::string>>("approvedHosts").value_or(
                                                               std::vector<std::string>{})));
    });
    table.add_blocking("browser_close_tab", [](const ipc::Args& a) { return answer_of(browser_close_tab(a.str("tab"))); });
    table.add_blocking("browser_navigate", [](const ipc::Args& a) {
        return answer_of(browser_navigate(a.get<NavigateRequest>("args")));
    });
    table.add_blocking("browser_install_extension", [](const ipc::Args& a) {
        return answer_of(install_extension(host_of(a), a.str("browser")));
    });
    table.add_blocking("browser_import_login", [](const ipc::Args& a) {
        return answer_of(import_login(host_of(a), a.str("url")));
    });
}

}  // namespace vek
