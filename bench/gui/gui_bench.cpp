// gui-bench: times render_accessibility_snapshot of a GTK window holding about 2,000 elements
// against a bare libatspi walk that reads the same attributes of the same elements. Each side
// runs in a child process of its own (libatspi keeps process-wide state), in alternating rounds
// so the machine's load weighs on both alike. Run inside a display and session bus:
//   tests/e2e/own_session build/bench/gui/gui-bench [rounds]
#include <atspi/atspi.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gui/accessibility.h"
#include "gui/snapshot.h"

// The executable plays parent or child according to its arguments: the parent spawns the target
// window, then calls the same program again with a mode word and the window's process id. A child
// times one reading of that window and prints the milliseconds first on standard output, the one
// value the parent reads back. The window has to be up before the first round and is taken down
// after the last, when the two medians decide the exit status. The environment declared here is
// handed to the window, so it joins the same display and session bus.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Reads one element, throws the values away and recurses into its children; the result is the
// number of elements visited, this one included. A showing window with one showing panel of three
// labels gives 1 + (1 + 3) = 5. The caller keeps ownership of the element.
std::size_t bare_visit(AtspiAccessible* a, int depth) {
    std::size_t count = 1;
    GError* e = nullptr;
    AtspiRole role = atspi_accessible_get_role(a, &e);
    // GLib wants the error pointer null when a call starts, so it is cleared after each call that
    // takes it; a failed read is ignored and the walk goes on.
    g_clear_error(&e);
    g_free(atspi_accessible_get_name(a, &e));
    g_clear_error(&e);
    g_free(atspi_accessible_get_description(a, &e));
    g_clear_error(&e);
    g_free(atspi_accessible_get_accessible_id(a, &e));
    g_clear_error(&e);
    AtspiStateSet* states = atspi_accessible_get_state_set(a);
    bool showing = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states != nullptr) g_object_unref(states);
    // An element without the interface gives null and is skipped; otherwise the reference obtained
    // here is dropped at the end of the block.
    if (AtspiComponent* c = atspi_accessible_get_component_iface(a)) {
        g_free(atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &e));
        g_clear_error(&e);
        g_object_unref(c);
    }
    if (AtspiAction* act = atspi_accessible_get_action_iface(a)) {
        gint n = atspi_action_get_n_actions(act, &e);
        g_clear_error(&e);
        for (gint i = 0; i < n; ++i) {
            g_free(atspi_action_get_action_name(act, i, &e));
            g_clear_error(&e);
        }
        g_object_unref(act);
    }
    if (AtspiValue* v = atspi_accessible_get_value_iface(a)) {
        atspi_value_get_current_value(v, &e);
        g_clear_error(&e);
        g_object_unref(v);
    }
    if (role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT) {
        if (AtspiText* t = atspi_accessible_get_text_iface(a)) {
            gint n = atspi_text_get_character_count(t, &e);
            g_clear_error(&e);
            g_free(atspi_text_get_text(t, 0, n, &e));
            g_clear_error(&e);
            g_object_unref(t);
        }
    }
    // These roles are counted and read but their children are never asked for, and the same goes
    // for elements that are not showing. The root has depth 0, so an element at depth 25 is still
    // counted but not descended into.
    bool leaf = role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT ||
                role == ATSPI_ROLE_SCROLL_BAR || role == ATSPI_ROLE_SEPARATOR;
    // The application element itself reports no SHOWING state.
    if ((!showing && role != ATSPI_ROLE_APPLICATION) || leaf || depth > 24) return count;
    gint n = atspi_accessible_get_child_count(a, &e);
    g_clear_error(&e);
    for (gint i = 0; i < n; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, &e);
        g_clear_error(&e);
        if (child == nullptr) continue;
        count += bare_visit(child, depth + 1);
        g_object_unref(child);
    }
    return count;
}

// Finds the application by process id among the desktop's children and walks it. The search stays
// outside the timed part. Status 1, with nothing printed, means that no application had this id.
int run_bare(std::uint32_t pid) {
    atspi_init();
    AtspiAccessible* desktop = atspi_get_desktop(0);
    GError* e = nullptr;
    gint n = atspi_accessible_get_child_count(desktop, &e);
    for (gint i = 0; i < n; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &e);
        g_clear_error(&e);
        if (app == nullptr) continue;
        if (atspi_accessible_get_process_id(app, &e) == pid) {
            auto start = Clock::now();
            std::size_t count = bare_visit(app, 0);
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            std::printf("%.3f %zu\n", ms, count);
            return 0;
        }
        g_clear_error(&e);
        g_object_unref(app);
    }
    return 1;
}

// The provider is asked for before the clock starts, so whatever that call costs is not in the
// figure. The error text goes to standard error, which keeps it out of the pipe the parent reads.
int run_snapshot(std::uint32_t pid) {
    vek::gui::GuiSnapshotArgs args;
    args.pid = pid;
    if (!vek::gui::accessibility_provider()) return 1;
    auto start = Clock::now();
    auto out = vek::gui::render_accessibility_snapshot(args);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!out) {
        std::fprintf(stderr, "%s\n", out.error().c_str());
        return 1;
    }
    std::printf("%.3f %zu %d\n", ms, static_cast<std::size_t>(out->total_chars), out->element_cap ? 1 : 0);
    return 0;
}

// Only the first number of the child's output is read. The result is -1 when the child cannot be
// started or prints no number; the child's exit status is not looked at.
double child_ms(const std::string& self, const char* mode, std::uint32_t pid) {
    std::string cmd = self + " " + mode + " " + std::to_string(pid);
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) return -1;
    double ms = -1;
    if (std::fscanf(f, "%lf", &ms) != 1) ms = -1;
    pclose(f);
    return ms;
}

// Takes a copy, so the caller's order is kept. Nine values give v[4], the middle one; an even
// count gives the higher of the two middle ones, and no values give 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "bare") return run_bare(static_cast<std::uint32_t>(std::atoi(argv[2])));
    if (argc == 3 && std::string(argv[1]) == "snapshot") return run_snapshot(static_cast<std::uint32_t>(std::atoi(argv[2])));
    int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    std::string script = std::string(VEK_SOURCE_DIR) + "/tests/gui/target_window.py";
    std::string a0 = "/usr/bin/python3", a2 = "vek-bench-target", a3 = "--many", a4 = "1980";
    // posix_spawn takes pointers to writable characters and a null at the end, hence the named
    // strings, which have to outlive the call.
    char* args[] = {a0.data(), script.data(), a2.data(), a3.data(), a4.data(), nullptr};
    pid_t window = 0;
    if (posix_spawn(&window, a0.c_str(), nullptr, nullptr, args, environ) != 0) return 1;
    // A fixed wait, with no check that the window is ready: it has to be reachable through the
    // accessibility bus before the first child looks for it.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    auto pid = static_cast<std::uint32_t>(window);
    std::vector<double> bare, snap;
    for (int i = 0; i < rounds; ++i) {
        bare.push_back(child_ms(argv[0], "bare", pid));
        snap.push_back(child_ms(argv[0], "snapshot", pid));
    }
    kill(window, SIGTERM);
    waitpid(window, nullptr, 0);
    double b = median(bare), s = median(snap);
    std::printf("{\"bare_walk_ms\": %.2f, \"snapshot_ms\": %.2f, \"ratio\": %.3f, \"goal\": 1.3}\n", b, s, b > 0 ? s / b : 0);
    // The limit 1.3 also stands in the JSON text above, so the two change together. Medians of 100
    // and 125 ms give 1.250 and status 0; a bare median of 0, as with zero rounds, gives status 1.
    return b > 0 && s / b <= 1.3 ? 0 : 1;
}
