// The desktop side of opening and revealing, over GIO: the file manager's ShowItems over
// D-Bus with the portal's OpenDirectory as fallback, the default handler GIO finds for a file
// (GIO starts it from its launcher entry, never through a shell), and editors started by
// posix_spawn with their streams on /dev/null.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

#include "core/files.h"
#include "core/gobject_ptr.h"
#include "core/spawn_attr.h"
#include "core/paths.h"
#include "workspace/opening/opening.h"

// POSIX leaves this declaration to the program; spawn_detached passes it on so that the child gets
// this process's environment.
extern char** environ;

namespace vek::workspace {

namespace {

// Applies to each call, so a reveal whose two calls both time out blocks for about ten seconds.
constexpr int kDbusTimeoutMs = 5000;

struct GVariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};

std::string error_text(const GErrorPtr& error) { return error ? error->message : "unknown failure"; }

// The GError is wrapped right after the call, so it is freed on either path.
Result<GPtr<GDBusConnection>> session_bus() {
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    GErrorPtr error(raw);
    if (bus == nullptr) return bare_error("the session bus is not available: " + error_text(error));
    return GPtr<GDBusConnection>(bus);
}

// Asks the file manager to show the file in its folder. Only an absolute path can become a file
// URI here, so a relative one ends in the first error.
Result<void> show_items(GDBusConnection* bus, const std::string& path) {
    std::unique_ptr<gchar, GFree> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) return bare_error("cannot form a file URI for " + display_path(path));
    // The ^as format reads string pointers up to a null one, so the list must end with it.
    const gchar* uris[] = {uri.get(), nullptr};
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kDbusTimeoutMs, nullptr, &raw));
    GErrorPtr error(raw);
    if (!reply) return bare_error(error_text(error));
    return {};
}

// The portal opens the folder that holds the file; it takes the file as a descriptor.
Result<void> portal_open_directory(GDBusConnection* bus, const std::string& path) {
    // O_PATH yields a descriptor that names the file without opening it for reading, so read
    // permission on the file is not needed.
    UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd.valid()) return bare_error(last_os_error());
    GPtr<GUnixFDList> fds(g_unix_fd_list_new());
    GError* raw = nullptr;
    // The list keeps a duplicate, so fd still closes its own copy. The index, not the descriptor
    // number, is what the h argument of the message carries.
    gint index = g_unix_fd_list_append(fds.get(), fd.get(), &raw);
    GErrorPtr append_error(raw);
    if (index < 0) return bare_error(error_text(append_error));
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.OpenURI",
        "OpenDirectory", g_variant_new("(sh@a{sv})", "", index, g_variant_builder_end(&options)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kDbusTimeoutMs, fds.get(), nullptr, nullptr, &raw));
    GErrorPtr error(raw);
    // A reply means that the portal took the request; how it ends is signalled later and not
    // waited for.
    if (!reply) return bare_error(error_text(error));
    return {};
}

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    // Replaces the child's standard streams, so that an editor can neither read this process's
    // input nor write into its output.
    void null_streams() {
        posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Starts program with argv, detached, and reaps it in the background.
Result<void> spawn_detached(const std::string& program, std::vector<std::string> args) {
    SpawnAttr attr;
    FileActions actions;
    actions.null_streams();
    std::vector<char*> argv;
    // posix_spawn wants mutable char pointers; these point into args, this function's own copy,
    // which must not change before the call.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // program must be a path, since posix_spawn, unlike posix_spawnp, does not search PATH.
    // Failure comes back as the return value, not in errno.
    int rc = posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
    if (rc != 0) return bare_error("failed to start " + program + ": " + os_error_text(rc));
    // A child that nobody waits for stays a zombie, so a thread collects it. pid is captured by
    // value because this function may return first; the exit status is dropped, so callers learn
    // only whether the start worked.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

class DesktopOpener : public Opener {
public:
    Result<void> reveal(const std::string& absolute_path) override {
        auto bus = session_bus();
        if (!bus) return std::move(bus).take_error();
        auto shown = show_items(bus->get(), absolute_path);
        if (shown) return shown;
        // The portal is asked only when ShowItems has failed, and the error names both reasons
        // when neither works.
        auto portal = portal_open_directory(bus->get(), absolute_path);
        if (portal) return portal;
        return bare_error("failed to reveal " + display_path(absolute_path) + ": " + shown.error() + "; " +
                          portal.error());
    }

    Result<void> open_default(const std::string& path) override {
        GPtr<GFile> file(g_file_new_for_path(path.c_str()));
        std::unique_ptr<gchar, GFree> uri(g_file_get_uri(file.get()));
        GError* raw = nullptr;
        if (g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw)) return {};
        GErrorPtr error(raw);
        return bare_error("failed to open " + display_path(path) + ": " + error_text(error));
    }

    Result<void> launch(const std::string& program, const std::vector<std::string>& args) override {
        // spawn_detached adds no program name of its own, so argv[0], by convention the program,
        // is put in here.
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        return spawn_detached(program, std::move(argv));
    }
};

}  // namespace

Opener& desktop_opener() {
    // Built on the first call, once even with several threads, and alive until the program exits.
    static DesktopOpener opener;
    return opener;
}

}  // namespace vek::workspace
