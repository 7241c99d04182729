#include "host/window_host.h"

#include <gtk/gtk.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/config.h"
#include "core/digest.h"
#include "core/gobject_ptr.h"
#include "core/paths.h"
#include "host/answer_stream.h"
#include "host/assets.h"
#include "host/crash_guard.h"
#include "host/desktop_font.h"
#include "host/early_start_application.h"
#include "host/file_drop.h"
#include "host/gtk_desktop.h"
#include "host/gtk_dialogs.h"
#include "host/gtk_file_chooser.h"
#include "host/preview_scheme_host.h"
#include "host/quiet_timer.h"
#include "host/main_window.h"
#include "host/plugins/deep_link/deep_link_inbox.h"
#include "host/plugins/deep_link/deep_link_urls.h"
#include "net/model_relay.h"

namespace vek::host {
namespace {

struct FilterUnref {
    void operator()(WebKitUserContentFilter* f) const { webkit_user_content_filter_unref(f); }
};
using FilterPtr = std::unique_ptr<WebKitUserContentFilter, FilterUnref>;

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

// `name` is a literal, so its view ends in the terminating zero that libsoup needs.
std::optional<std::string_view> header(SoupMessageHeaders* headers, std::string_view name) {
    if (!headers) return std::nullopt;
    const char* value = soup_message_headers_get_one(headers, name.data());
    if (!value) return std::nullopt;
    return std::string_view(value);
}

std::string_view or_empty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

class Shell;

// Bounds of one event script (a single larger event still goes alone).
constexpr std::size_t kMaxEventsPerScript = 100;
constexpr std::size_t kScriptBytesTarget = 64 * 1024;
constexpr std::string_view kEventsCallOpen = "window.__VEK_EVENTS__&&window.__VEK_EVENTS__([";
constexpr std::string_view kEventsCallClose = "])";
// Where the bridge's content filter is compiled (under the user's cache folder).
constexpr std::string_view kFilterFolder = "vek-agent/content-filters";
constexpr std::string_view kFilterId = "bridge";
// How long the bundle scheme stays unasked before the heap is handed back (see serve_bundle).
constexpr guint kBundleQuietMs = 3000;
// The answer of a call whose responder was dropped without answering.
constexpr std::string_view kUnansweredError = "the command ended without an answer";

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

struct HeaderField {
    const char* name;
    const char* value;
};

// The CORS headers of every ipc: answer; the origin is kBundleOrigin.
constexpr HeaderField kCorsHeaders[] = {
    {"Access-Control-Allow-Origin", "vek://localhost"},
    {"Access-Control-Allow-Methods", "POST, OPTIONS"},
    {"Access-Control-Allow-Headers", "*"},
    {"Access-Control-Expose-Headers", "x-vek-answer"},
    {"Cache-Control", "no-store"},
};
static_assert(kBundleOrigin == std::string_view(kCorsHeaders[0].value));
constexpr const char* kAnswerKindHeader = "x-vek-answer";

// One finished answer of a scheme request. Every text but the body is a literal or lives as
// long as the shell, so building a reply copies nothing but the body's owner.
struct SchemeReply {
    int status = 200;
    std::string body;
    const char* content_type = "text/plain";
    bool cors = false;
    const char* answer_kind = nullptr;  // the x-vek-answer header, when set
    const char* csp = nullptr;          // the Content-Security-Policy header, when set
};

SchemeReply answer_reply(std::string body, const char* content_type, const char* kind) {
    return {200, std::move(body), content_type, true, kind, nullptr};
}

SchemeReply error_reply(std::string text) { return answer_reply(std::move(text), "text/plain", "error"); }

SchemeReply reply_for(ipc::Answer answer) {
    switch (answer.kind()) {
        case ipc::Answer::Kind::Json:
            return answer_reply(std::move(answer).take_body(), "application/json", "json");
        case ipc::Answer::Kind::Bytes:
            return answer_reply(std::move(answer).take_body(), "application/octet-stream", "bytes");
        case ipc::Answer::Kind::Error:
            break;
    }
    return error_reply(std::move(answer).take_body());
}

void finish(WebKitURISchemeRequest* request, SchemeReply reply) {
    auto size = static_cast<gint64>(reply.body.size());
    // The stream owns the text the answer was written into: nothing is copied before WebKit reads it.
    GPtr<GInputStream> stream(answer_stream_new(std::move(reply.body)));
    GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), reply.status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), reply.content_type);
    auto* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (reply.cors) {
        for (const auto& field : kCorsHeaders) soup_message_headers_append(h, field.name, field.value);
    }
    if (reply.answer_kind) soup_message_headers_append(h, kAnswerKindHeader, reply.answer_kind);
    if (reply.csp) soup_message_headers_append(h, "Content-Security-Policy", reply.csp);
    webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Holds one ipc: request until it is answered, so that it is finished exactly once and always
// on the main thread: the first send wins, later ones are dropped, and a slot released without
// any answer (a responder dropped unanswered) answers an error instead of leaving it open. An
// answer given on the main thread while the scheme callback still runs (a synchronous command)
// is kept and finished as the callback ends; any other goes through the main loop.
class ReplySlot {
public:
    explicit ReplySlot(WebKitURISchemeRequest* request)
        : request_(static_cast<WebKitURISchemeRequest*>(g_object_ref(request))) {}
    ~ReplySlot() { send(error_reply(std::string(kUnansweredError))); }
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;

    // Main thread, at the start of the scheme callback.
    void hold() {
        holder_ = std::this_thread::get_id();
        holding_.store(true, std::memory_order_release);
    }
    // Main thread, at the end of the scheme callback: finishes an answer kept meanwhile.
    void release() {
        holding_.store(false, std::memory_order_release);
        if (!kept_) return;
        auto [request, reply] = std::move(*kept_);
        kept_.reset();
        finish(request, std::move(reply));
        g_object_unref(request);
    }

    // Any thread.
    void send(SchemeReply reply) {
        WebKitURISchemeRequest* request = request_.exchange(nullptr);
        if (!request) return;
        if (holding_.load(std::memory_order_acquire) && std::this_thread::get_id() == holder_) {
            kept_.emplace(request, std::move(reply));
            return;
        }
        using Pending = std::pair<WebKitURISchemeRequest*, SchemeReply>;
        auto boxed = std::make_unique<Pending>(request, std::move(reply));
        g_idle_add_full(G_PRIORITY_HIGH_IDLE,
                        +[](gpointer data) -> gboolean {
                            std::unique_ptr<Pending> owned(static_cast<Pending*>(data));
                            finish(owned->first, std::move(owned->second));
                            g_object_unref(owned->first);
                            return G_SOURCE_REMOVE;
                        },
                        boxed.release(), nullptr);
    }

private:
    std::atomic<WebKitURISchemeRequest*> request_;
    std::atomic<bool> holding_{false};
    std::thread::id holder_;
    std::optional<std::pair<WebKitURISchemeRequest*, SchemeReply>> kept_;  // main thread only
};

// Reads the request body straight into the container the call keeps (text or raw bytes).
template <class Buffer>
Buffer read_body(WebKitURISchemeRequest* request) {
    Buffer body;
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    if (!in) return body;
    GPtr<GInputStream> owned(in);
    // Read through the stack, so a small body costs no large zeroed allocation.
    char buf[65536];
    for (;;) {
        gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
        if (n <= 0) break;
        auto* first = reinterpret_cast<const typename Buffer::value_type*>(buf);
        body.insert(body.end(), first, first + n);
    }
    return body;
}

// Hands an address to the user's browser or mail client; a failure is only reported.
void open_outside(const std::string& uri) {
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer) {
            GError* raw = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(result, &raw)) {
                GErrorPtr error(raw);
                std::fprintf(stderr, "[vek-agent] link not opened: %s\n", error ? error->message : "unknown error");
            }
        },
        nullptr);
}

// The AppHost of the window: emit() queues events from any thread; the main loop delivers
// them in batches to the web views that show our bundle.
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
        presence_.reset();
        host_->detach();
        plugins::install_desktop(nullptr);
        workspace::install_file_chooser(nullptr);
        plugins::install_dialogs(nullptr);
        if (desktop_) desktop_->detach();
    }

    int run(int argc, char** argv) {
        // One instance per user: a second launch hands its command line (deep links) to the
        // running one and ends. Automation runs beside a normal instance when one is running.
        app_.reset(new_application(G_APPLICATION_HANDLES_COMMAND_LINE));
        if (options_.automation && claimed_elsewhere()) {
            app_.reset(new_application(static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE)));
        }
        if (options_.on_host_ready) options_.on_host_ready(host_);
        // Our options are not GApplication's; with none registered it passes them all through.
        return g_application_run(G_APPLICATION(app_.get()), argc, argv);
    }

    // Sends one bounded script of the pending events to the web views that show our bundle;
    // true while more wait. One script per main-loop pass: the page runs its timers and input
    // between them instead of stalling on one huge script, and answers keep flowing in a burst.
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
            // A page the view was taken to is not ours: it hears nothing of the native side.
            if (!is_bundle_uri(or_empty(webkit_web_view_get_uri(view)))) continue;
            webkit_web_view_evaluate_javascript(view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        }
        return more;
    }

private:
    // The primary instance starts loading the page as soon as the display is open: the web
    // process starts while GTK loads its theme and the window is built.
    GtkApplication* new_application(GApplicationFlags flags) {
        auto* app = new_early_start_application(std::string(kAppIdentifier).c_str(), flags, [this] { start_main_page(); });
        g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                             static_cast<Shell*>(self)->on_activate();
                         }),
                         this);
        g_signal_connect(app, "command-line",
                         G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer self) -> int {
                             return static_cast<Shell*>(self)->on_command_line(line);
                         }),
                         this);
        return app;
    }

    // True when another instance already holds the application id on this session bus.
    bool claimed_elsewhere() {
        GError* raw = nullptr;
        if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &raw)) {
            GErrorPtr error(raw);
            return true;
        }
        return g_application_get_is_remote(G_APPLICATION(app_.get()));
    }

    // The first launch's command line, and every later launch's, handed over by GApplication.
    int on_command_line(GApplicationCommandLine* line) {
        on_activate();
        if (!g_application_command_line_get_is_remote(line)) return 0;  // the interface reads its own start links
        int argc = 0;
        gchar** argv = g_application_command_line_get_arguments(line, &argc);
        std::vector<std::string> args(argv, argv + argc);
        g_strfreev(argv);
        // Kept until the page has asked for its links: sent earlier, they would reach no listener.
        plugins::deep_link_inbox().hand_over(plugins::deep_link_urls(args),
                                             [this](std::string_view event, const Json& payload) {
                                                 host_->emit(event, payload);
                                             });
        return 0;
    }

    void on_activate() {
        if (window_) {
            gtk_window_present(GTK_WINDOW(window_));
            return;
        }
        start_main_page();
        create_main_window();
        // The window, webview and clipboard plugin commands reach the views through it.
        desktop_ = std::make_shared<GtkDesktop>([this](const std::string& label) { return view_by_label(label); });
        plugins::install_desktop(desktop_);
        // The picker commands open their choosers over the main window.
        workspace::install_file_chooser(std::make_shared<NativeFileChooser>([this] {
            return window_ ? GTK_WINDOW(window_) : nullptr;
        }));
        plugins::install_dialogs(std::make_shared<GtkDialogs>([this] {
            return window_ ? GTK_WINDOW(window_) : nullptr;
        }));
    }

    void compile_bridge_filter() {
        std::string folder = std::string(g_get_user_cache_dir()) + "/" + std::string(kFilterFolder);
        filter_store_.reset(webkit_user_content_filter_store_new(folder.c_str()));
        auto rules = bridge_filter_rules();
        GBytes* bytes = g_bytes_new_static(rules.data(), rules.size());
        webkit_user_content_filter_store_save(
            filter_store_.get(), std::string(kFilterId).c_str(), bytes, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer self) {
                GError* raw = nullptr;
                auto* filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source),
                                                                            result, &raw);
                GErrorPtr error(raw);
                static_cast<Shell*>(self)->on_filter_ready(filter, error.get());
            },
            this);
        g_bytes_unref(bytes);
    }

    // The main view and its page, once. The bridge's frame filter compiles on WebKit's own
    // thread meanwhile; no call is answered before it is in place (on_filter_ready).
    void start_main_page() {
        if (main_view_) return;
        setup_context();
        compile_bridge_filter();
        create_main_view();
        std::string url = std::string(kBundleOrigin) + options_.start_page;
        webkit_web_view_load_uri(main_view_, url.c_str());
        // Reading the desktop's font loads GTK's theme; the settings still reach the page before
        // its first layout, since the page's content comes later through this thread.
        follow_desktop_font(webkit_web_view_get_settings(main_view_));
    }

    void on_filter_ready(WebKitUserContentFilter* filter, const GError* error) {
        if (!filter) {
            // The bridge still refuses sub-frames by their referrer; the filter only adds a check.
            std::fprintf(stderr, "[vek-agent] bridge frame filter not compiled: %s\n",
                         error ? error->message : "unknown error");
        }
        filter_.reset(filter);
        if (filter_ && main_view_) {
            webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(main_view_), filter_.get());
        }
        filter_settled_ = true;
        auto held = std::move(held_calls_);
        for (auto& request : held) serve_ipc(request.get());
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
        register_preview_scheme(context_);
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
        std::string script = invoke_key_script(
            key_, options_.automation ? KeyExposure::Readable : KeyExposure::TakeOnce);
        // Only the top frame of our own pages gets the key; a navigated-away page or a frame does not.
        std::string allow = std::string(kBundleOrigin) + "/*";
        const char* allow_list[] = {allow.c_str(), nullptr};
        auto* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(ucm, us);
        webkit_user_script_unref(us);
        return ucm;
    }

    void create_main_view() {
        auto cfg = app::main_window_config();
        GPtr<WebKitUserContentManager> ucm(make_content_manager());
        main_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                  "user-content-manager", ucm.get(), "is-controlled-by-automation",
                                                  options_.automation ? TRUE : FALSE, nullptr));
        add_view(main_view_, cfg.label);
        // Dropped files reach the page as paths; the web view alone would give it only names.
        attach_file_drop(GTK_WIDGET(main_view_),
                         [host = host_](std::string_view name, const Json& payload) { host->emit(name, payload); });
        auto* settings = webkit_web_view_get_settings(main_view_);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
        if (options_.automation) {
            g_signal_connect(main_view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                                 static_cast<Shell*>(self)->on_driver_closed_main_view();
                             }),
                             this);
        }
    }

    // The driver ends its session by closing the main view, then kills the application: what
    // has to happen before the end happens now, on the way out.
    void on_driver_closed_main_view() {
        if (options_.on_driver_closed_main_view) options_.on_driver_closed_main_view();
        g_application_quit(G_APPLICATION(app_.get()));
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
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(main_view_));
        // Placement, launch background, tray and closing to the tray; shows the window.
        presence_ = start_desktop_presence(app_.get(), GTK_WINDOW(window_), main_view_, host_, options_.start_hidden);
    }

    void add_view(WebKitWebView* view, const std::string& label) {
        views_[view] = label;
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer self) {
                             if (e == WEBKIT_LOAD_STARTED) static_cast<Shell*>(self)->on_load_started(v);
                         }),
                         this);
        g_signal_connect(view, "decide-policy",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer) -> gboolean { return decide_policy(decision, type); }),
                         this);
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer self) {
                             auto* shell = static_cast<Shell*>(self);
                             guard_web_process_crash(v, shell->views_[v], reason,
                                                     shell->options_.on_web_process_terminated);
                         }),
                         this);
        g_signal_connect(view, "destroy", G_CALLBACK(+[](WebKitWebView* v, gpointer self) {
                             static_cast<Shell*>(self)->views_.erase(v);
                         }),
                         this);
    }

    // A page load of a view's top frame: one that leaves our bundle is stopped before it shows
    // anything, and the page we still show keeps its requests.
    void on_load_started(WebKitWebView* view) {
        if (!is_bundle_uri(or_empty(webkit_web_view_get_uri(view)))) {
            webkit_web_view_stop_loading(view);
            return;
        }
        if (view == main_view_) plugins::deep_link_inbox().page_loading();
        if (options_.on_page_load_started) options_.on_page_load_started(views_[view]);
    }

    // True when the decision was taken here.
    static gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            auto* request = webkit_response_policy_decision_get_request(response);
            // The top frame shows nothing but our bundle, whatever started its load.
            if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
                !is_bundle_uri(or_empty(webkit_uri_request_get_uri(request)))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string uri(or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))));
        NavigationFacts facts;
        facts.uri = uri;
        facts.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        facts.link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        facts.user_gesture = webkit_navigation_action_is_user_gesture(action);
        switch (judge_navigation(facts)) {
            case NavigationVerdict::Allow:
                return FALSE;
            case NavigationVerdict::OpenOutside:
                open_outside(uri);
                break;
            case NavigationVerdict::Refuse:
                break;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    void serve_bundle(WebKitURISchemeRequest* request) {
        std::string path(or_empty(webkit_uri_scheme_request_get_path(request)));
        if (path.empty() || path == "/") path = "/index.html";
        const Asset* asset = find_asset(url_decode(path));
        std::optional<std::string> content = asset ? asset_content(*asset) : std::nullopt;
        if (!content) {
            finish(request, {404, "not found"});
            return;
        }
        // Asset types are literals of the embedded table.
        SchemeReply reply{200, std::move(*content), asset->mime.data()};
        if (asset->mime == "text/html") reply.csp = csp_.c_str();
        finish(request, std::move(reply));
        // Every asset is inflated into the heap and freed once WebKit has it; the allocator
        // keeps freed memory for reuse, so once the page stops loading code the free pages go back.
        bundle_quiet_.poke();
    }

    IpcRequestFacts request_facts(WebKitURISchemeRequest* request) const {
        auto* headers = webkit_uri_scheme_request_get_http_headers(request);
        IpcRequestFacts facts;
        if (const char* method = webkit_uri_scheme_request_get_http_method(request)) facts.method = method;
        facts.origin = header(headers, "Origin");
        facts.referer = header(headers, "Referer");
        facts.key = header(headers, kInvokeKeyHeader);
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        facts.from_known_view = view && views_.contains(view);
        if (facts.from_known_view) facts.view_uri = or_empty(webkit_web_view_get_uri(view));
        return facts;
    }

    // Every path answers the request exactly once, an exception included: the slot finishes
    // it with the first answer and answers an error if it is let go without one.
    void serve_ipc(WebKitURISchemeRequest* request) {
        if (!filter_settled_) {
            held_calls_.emplace_back(GPtr<WebKitURISchemeRequest>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))));
            return;
        }
        auto slot = std::make_shared<ReplySlot>(request);
        slot->hold();
        try {
            serve_ipc_call(request, slot);
        } catch (const std::exception& e) {
            slot->send(error_reply(std::string("IPC request failed: ") + e.what()));
        } catch (...) {
            slot->send(error_reply("IPC request failed"));
        }
        slot->release();
    }

    void serve_ipc_call(WebKitURISchemeRequest* request, const std::shared_ptr<ReplySlot>& slot) {
        switch (admit_ipc_request(request_facts(request), key_)) {
            case IpcAdmission::Preflight:
                slot->send({204, "", "text/plain", /*cors=*/true});
                return;
            case IpcAdmission::Refuse:
                // Not our page: no command runs and nothing about the call is told.
                slot->send({403, ""});
                return;
            case IpcAdmission::Admit:
                break;
        }
        auto name = ipc_command_name(or_empty(webkit_uri_scheme_request_get_path(request)));
        if (!name) {
            slot->send(error_reply(std::string(kMalformedPathError)));
            return;
        }
        ipc::Call call;
        call.name = std::move(*name);
        call.label = views_.at(webkit_uri_scheme_request_get_web_view(request));
        call.host = host_;
        // Only the headers a command reads are handed on; the checks above read theirs in place.
        auto* headers = webkit_uri_scheme_request_get_http_headers(request);
        if (auto fetch = header(headers, net::kFetchHeader)) call.headers.emplace(net::kFetchHeader, *fetch);
        if (header(headers, "Content-Type").value_or("").starts_with("application/octet-stream")) {
            call.body = read_body<ipc::Bytes>(request);
            surface_->invoke(std::move(call), [slot](ipc::Answer answer) { slot->send(reply_for(std::move(answer))); });
            return;
        }
        auto body = read_body<std::string>(request);
        if (!body.empty()) {
            try {
                ipc::set_args_from_text(call, std::move(body));
            } catch (const std::exception& e) {
                slot->send(error_reply(std::string("invalid JSON arguments: ") + e.what()));
                return;
            }
        }
        surface_->invoke(std::move(call), [slot](ipc::Answer answer) { slot->send(reply_for(std::move(answer))); });
    }

    friend class ShellHost;
    std::shared_ptr<CommandSurface> surface_;
    ShellOptions options_;
    std::string key_;
    std::shared_ptr<ShellHost> host_;
    std::string csp_;
    GPtr<GtkApplication> app_;
    WebKitWebContext* context_ = nullptr;
    GPtr<WebKitUserContentFilterStore> filter_store_;
    FilterPtr filter_;  // null until compiled, or when it could not be
    bool filter_settled_ = false;  // compiled or given up: calls are answered from then on
    std::vector<GPtr<WebKitURISchemeRequest>> held_calls_;  // calls that came before that
    GtkWidget* window_ = nullptr;
    WebKitWebView* main_view_ = nullptr;
    std::map<WebKitWebView*, std::string> views_;
    std::shared_ptr<GtkDesktop> desktop_;
    std::unique_ptr<DesktopPresence> presence_;
    QuietTimer bundle_quiet_{kBundleQuietMs, release_free_heap};
};

void ShellHost::emit(std::string_view event, const Json& payload) {
    // The whole entry is written on the emitting thread.
    auto entry = event_entry(event, payload);
    if (!entry) return;
    std::lock_guard lock(mu_);
    if (!shell_) return;
    pending_.push_back(std::move(*entry));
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
