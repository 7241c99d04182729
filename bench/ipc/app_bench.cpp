// vek-agent-bench: the real application (same host, same 165 commands) with two bench probes in
// front of its ipc: scheme handler, installed by wrapping webkit_web_context_register_uri_scheme
// in this executable, so the host itself is untouched:
//   - every command request's arrival is timed (see arrivals.h);
//   - ipc://localhost/__bench_stats answers those timings and the process CPU time as JSON;
//   - ipc://localhost/__bench_emit?count=N&bytes=B makes a worker thread emit N events whose
//     payload is B bytes of JSON through the shell's AppHost, the path every native emitter takes.
// These two paths never reach the command table; no command is added.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "app/command_registry.h"
#include "arrivals.h"
#include "core/json.h"
#include "host/window_host.h"

namespace {

constexpr const char* kEventName = "bench-event";
constexpr std::string_view kPageOrigin = "vek://localhost";

struct Probe {
    WebKitURISchemeRequestCallback serve_ipc = nullptr;
    gpointer shell = nullptr;
    vek::AppHostPtr host;
    bench::Arrivals arrivals;  // main thread only
};
Probe& probe() {
    static Probe p;
    return p;
}

long query_number(WebKitURISchemeRequest* request, const char* name, long fallback) {
    const char* query = std::strchr(webkit_uri_scheme_request_get_uri(request), '?');
    if (!query) return fallback;
    GHashTable* params = g_uri_parse_params(query + 1, -1, "&", G_URI_PARAMS_NONE, nullptr);
    if (!params) return fallback;
    auto* value = static_cast<const char*>(g_hash_table_lookup(params, name));
    long out = value ? std::strtol(value, nullptr, 10) : fallback;
    g_hash_table_unref(params);
    return out;
}

void answer(WebKitURISchemeRequest* request, const std::string& body) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void emit_events(vek::AppHostPtr host, long count, long bytes) {
    // A JSON string of exactly `bytes` bytes once written, quotes included.
    const std::string data(static_cast<std::size_t>(bytes > 2 ? bytes - 2 : 0), 'x');
    for (long i = 0; i < count; ++i) host->emit(kEventName, vek::Json(data));
}

void probe_ipc(WebKitURISchemeRequest* request, gpointer) {
    std::string_view method = webkit_uri_scheme_request_get_http_method(request);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (method == "POST" && path == "/__bench_stats") {
        answer(request, probe().arrivals.take_json());
        return;
    }
    if (method == "POST" && path == "/__bench_emit") {
        std::thread(emit_events, probe().host, query_number(request, "count", 20000), query_number(request, "bytes", 200))
            .detach();
        answer(request, "null");
        return;
    }
    if (method != "POST") {
        probe().serve_ipc(request, probe().shell);
        return;
    }
    probe().arrivals.record();
    bench::HandlerClock clock(probe().arrivals);
    probe().serve_ipc(request, probe().shell);
}

}  // namespace

// Interposes the library's function for the host's calls linked into this executable.
extern "C" void webkit_web_context_register_uri_scheme(WebKitWebContext* context, const gchar* scheme,
                                                       WebKitURISchemeRequestCallback callback, gpointer user_data,
                                                       GDestroyNotify user_data_destroy_func) {
    using Register = void (*)(WebKitWebContext*, const gchar*, WebKitURISchemeRequestCallback, gpointer, GDestroyNotify);
    static auto real = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "webkit_web_context_register_uri_scheme"));
    if (std::string_view(scheme) == "ipc") {
        probe().serve_ipc = callback;
        probe().shell = user_data;
        real(context, scheme, probe_ipc, nullptr, nullptr);
        return;
    }
    real(context, scheme, callback, user_data, user_data_destroy_func);
}

int main(int argc, char** argv) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    std::signal(SIGPIPE, SIG_IGN);
    vek::host::ShellOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") options.automation = true;
    }
    options.on_host_ready = [](vek::AppHostPtr host) { probe().host = std::move(host); };
    int status = vek::host::run_shell(argc, argv, vek::make_command_surface(), std::move(options));
    std::fflush(nullptr);
    std::_Exit(status);  // an emitting thread may still hold the host; no static teardown under it
}
