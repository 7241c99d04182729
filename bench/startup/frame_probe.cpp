// A probe preloaded (LD_PRELOAD) into a WebKitGTK program to time its first frames without
// changing the program: when the program first loads a page into a view, the probe adds a user
// script that watches, on every animation frame, for the page to be ready (VEK_BENCH_READY, a
// JavaScript expression) and then settled (VEK_BENCH_SETTLED); one frame after each condition
// holds, the frame carrying it has been drawn, and the page posts to a message handler. The probe
// appends "<mark> <CLOCK_REALTIME ns>" to the file VEK_BENCH_FRAME_OUT. Used by startup_bench.py
// alike for the application and for bare WebKitGTK.
#include <dlfcn.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Setup {
    std::string out;
    std::string ready;
    std::string settled;
};

Setup& setup() {
    static Setup s;
    return s;
}

const char* env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// Read and cleared before the program starts its web processes, so that only this process
// carries the probe.
__attribute__((constructor)) void take_settings() {
    setup().out = env_or("VEK_BENCH_FRAME_OUT", "");
    setup().ready = env_or("VEK_BENCH_READY", "document.readyState === 'complete'");
    setup().settled = env_or("VEK_BENCH_SETTLED", setup().ready.c_str());
    unsetenv("LD_PRELOAD");
}

void stamp(const char* mark) {
    if (setup().out.empty()) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (FILE* f = std::fopen(setup().out.c_str(), "a")) {
        std::fprintf(f, "%s %lld\n", mark, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fclose(f);
    }
}

std::string page_script() {
    return "(() => {"
           " if (window.top !== window) return;"
           " const holds = (f) => { try { return !!f(); } catch (e) { return false; } };"
           " const ready = () => (" + setup().ready + ");"
           " const settled = () => (" + setup().settled + ");"
           " const post = (name) => window.webkit.messageHandlers[name].postMessage(0);"
           " let seenReady = false, seenSettled = false;"
           " const tick = () => {"
           "  if (!seenReady && holds(ready)) { seenReady = true; requestAnimationFrame(() => post('vekBenchReady')); }"
           "  if (!seenSettled && holds(settled)) { seenSettled = true; requestAnimationFrame(() => post('vekBenchSettled')); }"
           "  if (!seenReady || !seenSettled) requestAnimationFrame(tick);"
           " };"
           " requestAnimationFrame(tick);"
           "})();";
}

void on_ready(WebKitUserContentManager*, gpointer, gpointer) { stamp("ready"); }
void on_settled(WebKitUserContentManager*, gpointer, gpointer) { stamp("settled"); }

void watch(WebKitWebView* view) {
    static bool done = false;
    if (done) return;
    done = true;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler(manager, "vekBenchReady");
    webkit_user_content_manager_register_script_message_handler(manager, "vekBenchSettled");
    g_signal_connect(manager, "script-message-received::vekBenchReady", G_CALLBACK(on_ready), nullptr);
    g_signal_connect(manager, "script-message-received::vekBenchSettled", G_CALLBACK(on_settled), nullptr);
    std::string source = page_script();
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    stamp("load");
}

}  // namespace

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
    using Load = void (*)(WebKitWebView*, const gchar*);
    static auto real = reinterpret_cast<Load>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
    watch(view);
    real(view, uri);
}
