// The baseline of the IPC benchmark: bare WebKitGTK with nothing of the application. A page served
// from the bench: scheme calls an rt: scheme answered by an empty handler, and rt://localhost/emit
// starts events sent by evaluate_javascript in batches of a fixed size, one batch per main-loop pass.
// Alone it runs ipc/measure.js itself and prints JSON; with --automation WebKitWebDriver drives it.
// With --static it only shows a small static page: the baseline of the start-up benchmark. With
// --static-dir DIR it shows the page built into DIR (DIR/index.html and the files it loads).
// --answer-bytes N makes the handler answer a JSON string of N bytes instead of nothing, so the
// cost of an answer's body inside WebKit can be told apart from the host's own.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "arrivals.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Shows one GTK window and answers what its page requests through two handlers on the default web
// context, one for pages and one for the calls being timed. Parsed options pick the page; run
// registers both schemes, loads the view and then stays in the GTK main loop, where the handlers
// run. In the standalone case the page's script pings, asks for events, reads the statistics and
// posts its results, and the handler of that last call prints them, sets the exit status and quits
// the loop. Events go the other way, from an idle source that evaluates script in the view.
constexpr std::string_view kPageOrigin = "bench://localhost";
constexpr const char* kEventName = "bench-event";
// A page of text in the desktop's font, as little as a window shows when it has nothing to do.
constexpr std::string_view kStaticPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title>"
    "<style>body{font-family:system-ui,sans-serif;margin:40px;line-height:1.5}</style></head>"
    "<body><h1>Bare WebKitGTK</h1><p>A static page shown by a bare WebKitGTK window.</p></body></html>";

// The initial values hold for flags left out. The events, bytes and batch values also stand in for
// parameters missing from an /emit query.
struct Options {
    bool automation = false;
    bool static_page = false;
    std::string static_dir;  // serve this folder's files instead (index.html at the root)
    long calls = 10000;
    long warmup = 200;
    long events = 20000;
    long bytes = 200;
    long batch = 100;
    long answer_bytes = 0;  // the round-trip handler's answer: empty, or a JSON string this long
};

// Drops one reference, so a GPtr must be built from a reference the caller owns, not from a
// borrowed pointer.
struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Gives an empty string for a file that cannot be opened, just as for an empty one. Binary mode
// keeps the bytes unchanged.
std::string read_text_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

using Headers = std::vector<std::pair<std::string, std::string>>;

void finish(WebKitURISchemeRequest* request, int status, const std::string& body, const char* type,
            const Headers& headers) {
    // g_bytes_new copies the body, so WebKit can go on reading the stream after the caller's
    // string is gone.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference to the bytes, so the local one can go.
    g_bytes_unref(bytes);
    GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), type);
    if (!headers.empty()) {
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
        // The response takes ownership of the header block here, so it must not be freed
        // afterwards.
        webkit_uri_scheme_response_set_http_headers(response.get(), h);
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The page lives on bench: and calls rt:, which makes each call cross-origin. The allowed origin
// must therefore match the scheme and host the view loads, or the page could not read the answers.
const Headers& cors_headers() {
    static const Headers headers = {{"Access-Control-Allow-Origin", std::string(kPageOrigin)},
                                    {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                                    {"Access-Control-Allow-Headers", "*"},
                                    {"Access-Control-Expose-Headers", "x-vek-answer"}};
    return headers;
}

// Falls back when the URI has no query, when it cannot be parsed or when the name is missing. With
// ?count=500 the name count gives 500 and batch gives the fallback; a value that does not start
// with a number gives 0.
long query_number(WebKitURISchemeRequest* request, const char* name, long fallback) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* query = std::strchr(uri, '?');
    if (!query) return fallback;
    GHashTable* params = g_uri_parse_params(query + 1, -1, "&", G_URI_PARAMS_NONE, nullptr);
    if (!params) return fallback;
    // The string belongs to the table, so it is converted before the table is released.
    auto* value = static_cast<const char*>(g_hash_table_lookup(params, name));
    long out = value ? std::strtol(value, nullptr, 10) : fallback;
    g_hash_table_unref(params);
    return out;
}

// Sends `total` events, `per_call` to each evaluate_javascript, one call per main-loop pass.
class EventSender {
public:
    // The event's JSON is built once and repeated in the batches, which keeps that work out of the
    // sending loop. With bytes at 200 the payload is 198 letters between two quotes; below 2 it is
    // still the two quotes.
    EventSender(WebKitWebView* view, long total, long bytes, long per_call)
        : view_(view), total_(total), per_call_(per_call) {
        // A JSON string payload of exactly `bytes` bytes, quotes included.
        std::string payload = "\"" + std::string(static_cast<std::size_t>(std::max(0L, bytes - 2)), 'x') + "\"";
        item_ = std::string("{\"event\":\"") + kEventName + "\",\"payload\":" + payload + "}";
    }

    // Ownership passes to the idle source. No destroy callback is given, so step has to delete the
    // sender itself.
    static void start(std::unique_ptr<EventSender> sender) {
        // An idle source would normally run at a lower priority; the default priority lets batches
        // take turns with ordinary main-loop work instead of waiting until there is none.
        g_idle_add_full(G_PRIORITY_DEFAULT, &EventSender::step, sender.release(), nullptr);
    }

private:
    // Returning G_SOURCE_CONTINUE asks for another call on a later pass, which gives the loop room
    // for other sources between batches. A total of zero still evaluates one empty batch before
    // the sender is deleted.
    static gboolean step(gpointer data) {
        auto* self = static_cast<EventSender*>(data);
        self->send_one_batch();
        if (self->sent_ < self->total_) return G_SOURCE_CONTINUE;
        delete self;
        return G_SOURCE_REMOVE;
    }

    void send_one_batch() {
        // The last batch may be shorter: 250 events at 100 per call go out as 100, 100 and 50.
        long n = std::min(per_call_, total_ - sent_);
        // The && makes the script do nothing in a page that has not defined the entry point.
        std::string js = "window.__VEK_EVENTS__&&window.__VEK_EVENTS__([";
        // Room for n items with a comma apiece and the closing two characters, so the string does
        // not grow step by step inside the loop.
        js.reserve(js.size() + static_cast<std::size_t>(n) * (item_.size() + 1) + 2);
        for (long i = 0; i < n; ++i) {
            if (i) js += ',';
            js += item_;
        }
        js += "])";
        // Nobody waits for the script: there is no callback, so a batch counts as sent once it is
        // handed over, not once the page has run it. The null world name selects the page's own
        // world, where the entry point is defined.
        webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        sent_ += n;
    }

    // Borrowed from BareBench; the sender takes no reference, so the view must outlive the
    // sending.
    WebKitWebView* view_;
    long total_;
    long per_call_;
    long sent_ = 0;
    std::string item_;
};

// Callbacks keep the raw address of this object, so it must neither move nor go away while the
// main loop runs.
class BareBench {
public:
    // The measuring script is read once, up front, and served from memory. An answer size of 100
    // gives 98 letters and two quotes; sizes below 2 leave answer_ empty, which selects the empty
    // handler in serve_rt.
    explicit BareBench(Options options) : options_(options), measure_js_(read_text_file(VEK_BENCH_MEASURE_JS)) {
        // A JSON string of exactly answer_bytes bytes, quotes included.
        if (options_.answer_bytes >= 2) answer_ = "\"" + std::string(static_cast<std::size_t>(options_.answer_bytes - 2), 'x') + "\"";
    }

    int run() {
        context_ = webkit_web_context_get_default();
        auto* security = webkit_web_context_get_security_manager(context_);
        // Both schemes must be registered before the view loads its first address. The plus sign
        // turns the lambda into the plain function pointer the C interface takes, and the object
        // itself travels as user data.
        webkit_web_context_register_uri_scheme(
            context_, "bench", +[](WebKitURISchemeRequest* r, gpointer self) { static_cast<BareBench*>(self)->serve_page(r); },
            this, nullptr);
        webkit_web_context_register_uri_scheme(
            context_, "rt", +[](WebKitURISchemeRequest* r, gpointer self) { static_cast<BareBench*>(self)->serve_rt(r); },
            this, nullptr);
        // Marking the schemes CORS-enabled lets the page fetch from rt: across origins at all; the
        // headers from cors_headers then decide whether it may read the answer.
        for (const char* scheme : {"bench", "rt"}) {
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
        }
        // Automation must be allowed on the context before a driver can open a session, and the
        // session is reachable only through this signal.
        if (options_.automation) {
            webkit_web_context_set_automation_allowed(context_, TRUE);
            g_signal_connect(context_, "automation-started",
                             G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                                 static_cast<BareBench*>(self)->on_automation_started(session);
                             }),
                             this);
        }
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
        g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        // The automation property can be set only while the object is being built, hence
        // g_object_new with properties.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                             "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
        webkit_web_view_load_uri(view_, "bench://localhost/index.html");
        gtk_widget_show_all(window);
        // Blocks until the window is destroyed or /result arrives. Without a result the status
        // keeps its initial 1.
        gtk_main();
        return status_;
    }

private:
    void on_automation_started(WebKitAutomationSession* session) {
        auto* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "bare-webkit-bench");
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // A driver asking for a web view gets the one already on screen, which was built as
        // controlled by automation for this purpose.
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                             return static_cast<BareBench*>(self)->view_;
                         }),
                         this);
    }

    // Alone, the page measures itself on load and posts the results back to rt://localhost/result.
    std::string standalone_script() const {
        // The text is under 700 characters and six long values add at most 20 each, so 1024 leaves
        // room; snprintf would cut a longer script off.
        char buf[1024];
        // The arguments must follow the order of the placeholders. The event count is passed
        // twice, as the number the page waits for and the number /emit sends, and the two must
        // agree. A thrown exception becomes an object with an error key, which print_result turns
        // into a failing exit status.
        std::snprintf(buf, sizeof buf,
                      "(async () => {"
                      " const B = window.__VEK_BENCH__;"
                      " const headers = {'Content-Type': 'application/json', 'x-vek-invoke-key': 'bench'};"
                      " let out;"
                      " try {"
                      "  const round_trip = await B.roundTrip({url: 'rt://localhost/ping', body: '{}', headers,"
                      "   calls: %ld, warmup: %ld, statsUrl: 'rt://localhost/stats'});"
                      "  const events = await B.events({count: %ld, statsUrl: 'rt://localhost/stats', headers,"
                      "   trigger: () => fetch("
                      "   'rt://localhost/emit?count=%ld&bytes=%ld&batch=%ld', {method: 'POST'})});"
                      "  out = {round_trip, events};"
                      " } catch (e) { out = {error: String(e)}; }"
                      " await fetch('rt://localhost/result', {method: 'POST', body: JSON.stringify(out)});"
                      "})();",
                      options_.calls, options_.warmup, options_.events, options_.events, options_.bytes, options_.batch);
        return buf;
    }

    // A static folder wins over the static page, and both win over the measuring page. In the last
    // case every path other than /measure.js gets the same HTML.
    void serve_page(WebKitURISchemeRequest* request) {
        if (!options_.static_dir.empty()) {
            serve_file(request);
            return;
        }
        if (options_.static_page) {
            finish(request, 200, std::string(kStaticPage), "text/html", {});
            return;
        }
        std::string_view path = webkit_uri_scheme_request_get_path(request);
        if (path == "/measure.js") {
            finish(request, 200, measure_js_, "text/javascript", {});
            return;
        }
        std::string html =
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title>"
            "<script src=\"measure.js\"></script>"
            // The page's own event entry point, doing what the application's does without listeners.
            "<script>window.__VEK_EVENTS__ = (batch) => { for (const e of batch) void e.payload; };"
            "window.__BARE_READY__ = true;</script>";
        // Scripts run in document order, so measure.js and the event entry point are in place
        // before this one starts. Under automation it is left out and the driver starts the
        // measurements.
        if (!options_.automation) html += "<script>" + standalone_script() + "</script>";
        html += "</head><body><p>bare WebKitGTK</p></body></html>";
        finish(request, 200, html, "text/html", {});
    }

    // A built page (the interface's bundle, or any other) timed without the application's host.
    void serve_file(WebKitURISchemeRequest* request) {
        std::string path = webkit_uri_scheme_request_get_path(request);
        if (path.empty() || path == "/") path = "/index.html";
        // Two dots in a row refuse the path wherever they stand, so a file named a..b.js gets a
        // 404 as well.
        if (path.find("..") != std::string::npos) {
            finish(request, 404, "", "text/plain", {});
            return;
        }
        // The path begins with a slash, so it can be appended to the folder directly.
        std::ifstream in(options_.static_dir + path, std::ios::binary);
        if (!in) {
            finish(request, 404, "", "text/plain", {});
            return;
        }
        std::ostringstream body;
        body << in.rdbuf();
        // Whatever does not end in .js or .css goes out as text/html.
        const char* type = path.ends_with(".js") ? "text/javascript" : path.ends_with(".css") ? "text/css" : "text/html";
        finish(request, 200, body.str(), type, {});
    }

    void serve_rt(WebKitURISchemeRequest* request) {
        std::string_view method = webkit_uri_scheme_request_get_http_method(request);
        std::string_view path = webkit_uri_scheme_request_get_path(request);
        // Preflights come first, whatever their path, so they neither start events nor count as
        // arrivals.
        if (method == "OPTIONS") {
            finish(request, 204, "", "text/plain", cors_headers());
        } else if (path == "/emit") {
            // The fetch is answered before the sender starts; the batches follow on later
            // main-loop passes and do not hold this answer back.
            finish(request, 200, "", "text/plain", cors_headers());
            EventSender::start(std::make_unique<EventSender>(view_, query_number(request, "count", options_.events),
                                                             query_number(request, "bytes", options_.bytes),
                                                             query_number(request, "batch", options_.batch)));
        } else if (path == "/stats") {
            finish(request, 200, arrivals_.take_json(),
                   "application/json", cors_headers());
        } else if (path == "/result") {
            // The result is printed and the status set before the loop is told to quit, since run
            // returns the status right after that.
            print_result(request);
            finish(request, 200, "", "text/plain", cors_headers());
            gtk_main_quit();
        } else {
            // The remaining paths, /ping among them, are the timed round trip. The clock is
            // created after the arrival is recorded and lives to the end of this branch, so its
            // scope covers sending the answer.
            arrivals_.record();
            bench::HandlerClock clock(arrivals_);
            if (answer_.empty()) {
                finish(request, 200, "", "text/plain", cors_headers());  // the empty handler
            } else {
                finish(request, 200, answer_, "application/json", cors_headers());
            }
        }
    }

    void print_result(WebKitURISchemeRequest* request) {
        GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
        std::string body;
        if (in) {
            // The body stream is handed over with a reference the caller must release, which the
            // GPtr does.
            GPtr<GInputStream> owned(in);
            char buf[4096];
            // Signed because a failed read gives -1; that and the 0 at the end both stop the loop.
            gssize n;
            while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0) body.append(buf, n);
        }
        std::printf("%s\n", body.c_str());
        std::fflush(stdout);
        // Looks for the quoted key anywhere in the text, without parsing: {"error":"x"} gives exit
        // status 1, and a body without that key gives 0.
        status_ = body.find("\"error\"") == std::string::npos ? 0 : 1;
    }

    Options options_;
    std::string measure_js_;
    std::string answer_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // Starts as failure, so a window closed before a result arrives does not pass for a successful
    // run.
    int status_ = 1;
    bench::Arrivals arrivals_;
};

// Arguments it does not know are skipped silently.
Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Consumes the following argument by moving i forward, so --calls 500 is one step of the
        // loop. As the last argument, a flag without a value leaves its default in place.
        auto number = [&](long& out) {
            if (i + 1 < argc) out = std::strtol(argv[++i], nullptr, 10);
        };
        if (a == "--automation") o.automation = true;
        else if (a == "--static") o.static_page = true;
        else if (a == "--static-dir" && i + 1 < argc) o.static_dir = argv[++i];
        else if (a == "--calls") number(o.calls);
        else if (a == "--warmup") number(o.warmup);
        else if (a == "--events") number(o.events);
        else if (a == "--bytes") number(o.bytes);
        else if (a == "--batch") number(o.batch);
        else if (a == "--answer-bytes") number(o.answer_bytes);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    // The final 0 keeps a value already set in the environment. It has to happen before WebKit
    // starts, as its processes inherit the variable.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    Options options = parse_options(argc, argv);
    // GTK gets no arguments, so the bench's own flags stay out of its parsing.
    gtk_init(nullptr, nullptr);
    BareBench bench(options);
    return bench.run();
}
