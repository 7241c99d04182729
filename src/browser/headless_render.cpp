#include "browser/headless_render.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "browser/browser_process.h"
#include "browser/discovery.h"
#include "browser/guard_proxy.h"
#include "core/native_error.h"
#include "core/text.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "net/web/url_guard.h"
#include "shell/env/child_process.h"

namespace vek::browser {

namespace {

constexpr auto kRenderLimit = std::chrono::seconds(40);
constexpr std::size_t kMaxRenderedBytes = 32 * 1024 * 1024;

std::string render_profile_path() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    if (ns < 0) ns = 0;
    return (std::filesystem::temp_directory_path() /
            ("vek-agent-render-" + std::to_string(::getpid()) + "-" + std::to_string(ns)))
        .string();
}

bool is_blank(std::string_view s) {
    return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

std::vector<std::string> render_browser_args(const std::string& profile_dir, std::uint16_t proxy_port,
                                             const std::string& url) {
    std::vector<std::string> args = {
        "--headless=new",
        "--disable-gpu",
        "--no-first-run",
        "--no-default-browser-check",
        "--user-data-dir=" + profile_dir,
        "--virtual-time-budget=8000",
        "--timeout=25000",
        // Every request goes through the guard: loopback is not bypassed, nothing is resolved
        // by the browser itself, and WebRTC may not leave by UDP around the proxy.
        "--proxy-server=http://127.0.0.1:" + std::to_string(proxy_port),
        "--proxy-bypass-list=<-loopback>",
        "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        // A throwaway profile: nothing worth the desktop keyring, and no keyring prompt.
        "--password-store=basic",
    };
    if (browser_needs_no_sandbox()) args.emplace_back("--no-sandbox");
    args.emplace_back("--dump-dom");
    args.push_back(url);
    return args;
}

Result<std::string> web_render_dom(const std::string& url_text, const RenderOptions& options) {
    auto url = net::validate_fetch_url(url_text);
    if (!url.ok()) return std::move(url).take_error();
    bool literal = net::IpAddress::parse(url->host).has_value() || url->host.starts_with('[');
    auto vetted = net::guard_public_host(*url, options.allow_local && !literal);
    if (!vetted.ok()) return std::move(vetted).take_error();
    auto browser = find_browser_executable();
    if (!browser) return not_supported("no Chrome / Edge / Chromium installed for headless rendering");
    // The guard resolves every name itself; behind a proxy names are the proxy's to resolve,
    // so the rule could not be applied to the render's requests.
    if (vetted->via_proxy) {
        return not_supported("headless rendering is not available while a proxy is set; the page was not rendered");
    }

    auto proxy = GuardProxy::start(options.allow_local);
    if (!proxy.ok()) return bare_error("cannot start the render guard: " + proxy.error());
    const std::string profile = render_profile_path();
    shell::ChildSpec spec;
    spec.program = *browser;
    spec.args = render_browser_args(profile, (*proxy)->port(), url->href);
    spec.stdout_target = shell::StdioTarget::Pipe;
    spec.stderr_target = shell::StdioTarget::Null;
    // The bounded run ends the browser's whole tree on every way out, before the profile goes.
    auto run = shell::run_captured_bounded(spec, {std::chrono::duration_cast<std::chrono::milliseconds>(kRenderLimit),
                                                  kMaxRenderedBytes});
    (*proxy)->stop();
    end_processes_holding_profile(profile);
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);

    if (!run.ok()) {
        if (run.error() == shell::kCaptureTimedOut) return bare_error("headless render timed out");
        return bare_error("cannot start the browser: " + run.error());
    }
    std::string dom = utf8_lossy(run->out);
    if (is_blank(dom)) return bare_error("headless render returned an empty page");
    return dom;
}

}  // namespace vek::browser

namespace vek {

// vek:registrar register_render_commands
using namespace browser;

void register_render_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    table.add_blocking("web_render_dom", [](const ipc::Args& a) -> ipc::Answer {
        auto url = a.str("url");
        RenderOptions options;
        options.allow_local = a.opt<bool>("allowLocal").value_or(false);
        auto dom = web_render_dom(url, options);
        if (!dom.ok()) return ipc::Answer::error(dom.error());
        return ipc::Answer::json(Json(*dom));
    });
}

}  // namespace vek
