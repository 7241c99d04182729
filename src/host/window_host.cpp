#include "host/window_host.h"

#include <gtk/gtk.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "app/config.h"
#include "core/digest.h"
#include "core/paths.h"
#include "host/assets.h"
#include "host/gtk_desktop.h"

namespace vek::host {
namespace {

// GObject references released on scope exit.
template <class T>
struct GUnref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

std::string random_key() {
    std::uint8_t bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    return hex_encode(bytes);
}

std::string url_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

class Shell;

// Bounds of one event script (a single larger event still goes alone).
constexpr std::size_t kMaxEventsPerScript = 100;
constexpr std::size_t kScriptBytesTarget = 64 * 1024;
constexpr std::string_view kEventsCallOpen = "window.__VEK_EVENTS__&&window.__VEK_EVENTS__([";
constexpr std::string_view kEventsCallClose = "])";

std::string events_script(const std::vector<std::string>& entries, std::size_t bytes) {
    std::string js;
    js.reserve(kEventsCallOpen.size() + bytes + kEventsCallClose.size());
    js += kEventsCallOpen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) js += ',';
        js += entries[i];
    }
    js += kEventsCallClose;
    return js;
}

// The AppHost of the window: emit() queues events from any thread; the main loop delivers
// them in batches to every web view.
class ShellHost : public AppHost {
public:
    explicit ShellHost(Shell* shell) : shell_(shell) {}
    void emit(std::string_view event, const Json& payload) override;
    void detach() {
        std::lock_guard lock(mu_);
        shell_ = nullptr;
    }

private:
    friend class Shell;
    std::mutex mu_;
    Shell* shell_;
    std::deque<std::string> pending_;  // {"event":…,"payload":…} entries, written by the emitting thread
    bool scheduled_ = false;
};

class Shell {
public:
    Shell(std::shared_ptr<CommandSurface> surface, ShellOptions options)
        : surface_(std::move(surface)), options_(std::move(options)), key_(random_key()),
          host_(std::make_shared<ShellHost>(this)),
          csp_(app::content_security_policy(script_hashes())) {}

    ~Shell() {
        host_->detach();
        plugins::install_desktop(nullptr);
        if (desktop_) desktop_->detach();
    }

    int run(int argc, char** argv) {
        // Automation runs beside a normal instance, so it does not claim the application id.
        auto flags = options_.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
        app_.reset(gtk_application_new(std::string(kAppIdentifier).c_str(), flags));
        g_signal_connect(app_.get(), "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                             static_cast<Shell*>(self)->on_activate();
                         }),
                         this);
        // Our own options are not GApplication's: pass only the program name on.
        char* args[] = {argv[0], nullptr};
        (void)argc;
        if (options_.on_host_ready) options_.on_host_ready(host_);
        return g_application_run(G_APPLICATION(app_.get()), 1, args);
    }

    // Sends one bounded script of the pending events to every web view; true while more wait.
    // One script per main-loop pass: the page runs its timers and input between them instead of
    // stalling on one huge script, and answers to the page keep flowing during a burst.
    bool deliver_events() {
        std::vector<std::string> chunk;
        std::size_t bytes = 0;
        bool more = false;
        {
            std::lock_guard lock(host_->mu_);
            auto& pending = host_->pending_;
            while (!pending.empty() && chunk.size() < kMaxEventsPerScript && bytes < kScriptBytesTarget) {
                bytes += pending.front().size() + 1;
                chunk.push_back(std::move(pending.front()));
                pending.pop_front();
            }
            more = !pending.empty();
            host_->scheduled_ = more;
        }
        if (chunk.empty()) return false;
        std::string js = events_script(chunk, bytes);
        for (auto& [view, label] : views_) {
            webkit_web_view_evaluate_javascript(view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        }
        return more;
    }

private:
    void on_activate() {
        if (window_) {
            gtk_window_present(GTK_WINDOW(window_));
            return;
        }
        setup_context();
        create_main_window();
        // The window, webview and clipboard plugin commands reach the views through it.
        desktop_ = std::make_shared<GtkDesktop>([this](const std::string& label) { return view_by_label(label); });
        plugins::install_desktop(desktop_);
    }

    WebKitWebView* view_by_label(const std::string& label) const {
        for (const auto& [view, view_label] : views_) {
            if (view_label == label) return view;
        }
        return nullptr;
    }

    void setup_context() {
        context_ = webkit_web_context_get_default();
        auto* security = webkit_web_context_get_security_manager(context_);
        for (auto scheme : {kBundleScheme, kIpcScheme}) {
            std::string s(scheme);
            webkit_web_context_register_uri_scheme(
                context_, s.c_str(),
                scheme == kBundleScheme
                    ? +[](WebKitURISchemeRequest* r, gpointer self) { static_cast<Shell*>(self)->serve_bundle(r); }
                    : +[](WebKitURISchemeRequest* r, gpointer self) { static_cast<Shell*>(self)->serve_ipc(r); },
                this, nullptr);
            webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
        }
        if (options_.automation) {
            webkit_web_context_set_automation_allowed(context_, TRUE);
            g_signal_connect(context_, "automation-started",
                             G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                                 static_cast<Shell*>(self)->on_automation_started(session);
                             }),
                             this);
        }
    }

    void on_automation_started(WebKitAutomationSession* session) {
        auto* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "vek-agent");
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                             return static_cast<Shell*>(self)->main_view_;
                         }),
                         this);
    }

    WebKitUserContentManager* make_content_manager() {
        auto* ucm = webkit_user_content_manager_new();
        std::string script = "Object.defineProperty(window,'__VEK_IPC__',{value:Object.freeze({key:'" + key_ +
                             "'}),writable:false,configurable:false});";
        // Only the top frame of our own pages gets the key; a navigated-away page or a frame does not.
        std::string allow = std::string(kBundleOrigin) + "/*";
        const char* allow_list[] = {allow.c_str(), nullptr};
        auto* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(ucm, us);
        webkit_user_script_unref(us);
        return ucm;
    }

    void create_main_window() {
        auto cfg = app::main_window_config();
        window_ = gtk_application_window_new(app_.get());
        gtk_window_set_title(GTK_WINDOW(window_), cfg.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), cfg.width, cfg.height);
        GdkGeometry geometry{};
        geometry.min_width = cfg.min_width;
        geometry.min_height = cfg.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
        gtk_window_set_decorated(GTK_WINDOW(window_), cfg.decorations ? TRUE : FALSE);
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

        GPtr<WebKitUserContentManager> ucm(make_content_manager());
        main_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                  "user-content-manager", ucm.get(), "is-controlled-by-automation",
                                                  options_.automation ? TRUE : FALSE, nullptr));
        add_view(main_view_, cfg.label);
        auto* settings = webkit_web_view_get_settings(main_view_);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(main_view_));
        std::string url = std::string(kBundleOrigin) + options_.start_page;
        webkit_web_view_load_uri(main_view_, url.c_str());
        gtk_widget_show_all(window_);
    }

    void add_view(WebKitWebView* view, const std::string& label) {
        views_[view] = label;
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer self) {
                             auto* shell = static_cast<Shell*>(self);
                             if (e == WEBKIT_LOAD_STARTED && shell->options_.on_page_load_started) {
                                 shell->options_.on_page_load_started(shell->views_[v]);
                             }
                         }),
                         this);
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer self) {
                             auto* shell = static_cast<Shell*>(self);
                             if (shell->options_.on_web_process_terminated) {
                                 shell->options_.on_web_process_terminated(shell->views_[v]);
                             }
                         }),
                         this);
        g_signal_connect(view, "destroy", G_CALLBACK(+[](WebKitWebView* v, gpointer self) {
                             static_cast<Shell*>(self)->views_.erase(v);
                         }),
                         this);
    }

    static void finish(WebKitURISchemeRequest* request, int status, std::string body, const char* content_type,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
        auto* bytes = g_bytes_new(body.data(), body.size());
        GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
        g_bytes_unref(bytes);
        GPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
        webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
        webkit_uri_scheme_response_set_content_type(response.get(), content_type);
        auto* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    void serve_bundle(WebKitURISchemeRequest* request) {
        std::string path = webkit_uri_scheme_request_get_path(request);
        if (path.empty() || path == "/") path = "/index.html";
        const Asset* asset = find_asset(url_decode(path));
        std::optional<std::string> content = asset ? asset_content(*asset) : std::nullopt;
        if (!content) {
            finish(request, 404, "not found", "text/plain", {});
            return;
        }
        std::vector<std::pair<std::string, std::string>> headers;
        if (asset->mime == "text/html") headers.emplace_back("Content-Security-Policy", csp_);
        finish(request, 200, std::move(*content), std::string(asset->mime).c_str(), headers);
    }

    static std::vector<std::pair<std::string, std::string>> cors_headers() {
        return {{"Access-Control-Allow-Origin", std::string(kBundleOrigin)},
                {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                {"Access-Control-Allow-Headers", "*"},
                {"Access-Control-Expose-Headers", "x-vek-answer"},
                {"Cache-Control", "no-store"}};
    }

    void refuse(WebKitURISchemeRequest* request) {
        // Not our page: no command runs and nothing about the call is told.
        finish(request, 403, "", "text/plain", {});
    }

    void serve_ipc(WebKitURISchemeRequest* request) {
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        if (method && std::string_view(method) == "OPTIONS") {
            finish(request, 204, "", "text/plain", cors_headers());
            return;
        }
        auto* headers = webkit_uri_scheme_request_get_http_headers(request);
        const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
        const char* key = headers ? soup_message_headers_get_one(headers, std::string(kInvokeKeyHeader).c_str())
                                  : nullptr;
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        auto label = views_.find(view);
        if (!method || std::string_view(method) != "POST" || !origin || std::string_view(origin) != kBundleOrigin ||
            !key || key != key_ || label == views_.end()) {
            refuse(request);
            return;
        }
        ipc::Call call;
        call.name = url_decode(std::string_view(webkit_uri_scheme_request_get_path(request)).substr(1));
        call.label = label->second;
        call.host = host_;
        soup_message_headers_foreach(
            headers,
            +[](const char* name, const char* value, gpointer out) {
                std::string n(name);
                for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                (*static_cast<std::map<std::string, std::string>*>(out))[n] = value;
            },
            &call.headers);
        std::string body = read_body(request);
        const std::string& type = call.headers["content-type"];
        if (type.starts_with("application/octet-stream")) {
            call.body = ipc::Bytes(body.begin(), body.end());
        } else if (!body.empty()) {
            try {
                call.args = Json::parse(body);
            } catch (const std::exception& e) {
                finish(request, 200, std::string("invalid JSON arguments: ") + e.what(), "text/plain",
                       answer_headers("error"));
                return;
            }
        }
        g_object_ref(request);
        surface_->invoke(std::move(call), [request](ipc::Answer answer) {
            // Answers of asynchronous commands arrive on pool threads; requests finish on the main thread.
            using Pending = std::pair<WebKitURISchemeRequest*, ipc::Answer>;
            auto boxed = std::make_unique<Pending>(request, std::move(answer));
            g_idle_add_full(G_PRIORITY_HIGH_IDLE,
                            +[](gpointer data) -> gboolean {
                                std::unique_ptr<Pending> owned(static_cast<Pending*>(data));
                                send_answer(owned->first, owned->second);
                                g_object_unref(owned->first);
                                return G_SOURCE_REMOVE;
                            },
                            boxed.release(), nullptr);
        });
    }

    static std::vector<std::pair<std::string, std::string>> answer_headers(const char* kind) {
        auto h = cors_headers();
        h.emplace_back("x-vek-answer", kind);
        return h;
    }

    static void send_answer(WebKitURISchemeRequest* request, const ipc::Answer& answer) {
        switch (answer.kind()) {
            case ipc::Answer::Kind::Json:
                finish(request, 200, answer.body(), "application/json", answer_headers("json"));
                break;
            case ipc::Answer::Kind::Bytes:
                finish(request, 200, answer.body(), "application/octet-stream", answer_headers("bytes"));
                break;
            case ipc::Answer::Kind::Error:
                finish(request, 200, answer.body(), "text/plain", answer_headers("error"));
                break;
        }
    }

    static std::string read_body(WebKitURISchemeRequest* request) {
        GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
        if (!in) return {};
        GPtr<GInputStream> owned(in);
        std::string body;
        char buf[65536];
        for (;;) {
            gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
            if (n <= 0) break;
            body.append(buf, static_cast<std::size_t>(n));
        }
        return body;
    }

    friend class ShellHost;
    std::shared_ptr<CommandSurface> surface_;
    ShellOptions options_;
    std::string key_;
    std::shared_ptr<ShellHost> host_;
    std::string csp_;
    GPtr<GtkApplication> app_;
    WebKitWebContext* context_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* main_view_ = nullptr;
    std::map<WebKitWebView*, std::string> views_;
    std::shared_ptr<GtkDesktop> desktop_;
};

void ShellHost::emit(std::string_view event, const Json& payload) {
    if (!is_valid_event_name(event)) return;
    // The whole entry is written on the emitting thread; valid names need no escaping.
    std::string entry = "{\"event\":\"";
    entry += event;
    entry += "\",\"payload\":";
    try {
        entry += payload.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (...) {
        return;  // a payload that cannot be written is dropped
    }
    entry += '}';
    std::lock_guard lock(mu_);
    if (!shell_) return;
    pending_.push_back(std::move(entry));
    if (scheduled_) return;
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT,
                    +[](gpointer self) -> gboolean {
                        return static_cast<Shell*>(self)->deliver_events() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
                    },
                    shell_, nullptr);
}

}  // namespace

int run_shell(int argc, char** argv, std::shared_ptr<CommandSurface> surface, ShellOptions options) {
    Shell shell(std::move(surface), std::move(options));
    return shell.run(argc, argv);
}

}  // namespace vek::host
