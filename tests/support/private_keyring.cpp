/*
 * Brings up a message bus and a keyring daemon as child processes and makes them this process's
 * session bus. start() reads the bus address from a pipe, hands it to the keyring through its
 * environment, and polls until the secrets name has an owner. Only then does it change this
 * process's own environment. A step that fails returns a reason at once and leaves the children
 * and the folder made so far to the destructor.
 */
#include "support/private_keyring.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gio/gio.h>

extern char** environ;

namespace vek::testing {

namespace {

// Bounds the polling for the secrets name in start(). The clock is checked between polls, so a
// slow last call can run past it.
constexpr auto kStartTimeout = std::chrono::seconds(20);

// Spawns argv with the given extra environment; the child's stdin/stdout are the given fds
// (-1: inherited). Default signal handling, empty mask, own process group.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra, int in_fd, int out_fd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The duplicate made by dup2 loses close-on-exec, so a pipe end opened with O_CLOEXEC reaches
    // the child as fd 0 or 1 and under no other number.
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Ignored signals and the blocked mask survive an exec. Without this reset, a SIGTERM ignored
    // or blocked here would also be so in the child, and stop() could wait forever.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    // The attributes set above take effect only when their flags are given here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& kv : env_extra) {
        // The key keeps its '=', so HOME=/x replaces an inherited HOME=/y but leaves HOMEX=1
        // alone. The old entry has to go, since a child may read the first of two duplicates.
        auto key = kv.substr(0, kv.find('=') + 1);
        std::erase_if(env, [&](const std::string& s) { return s.starts_with(key); });
        env.push_back(kv);
    }
    // These pointers borrow from the strings in argv and env, so neither vector may change between
    // here and the spawn.
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself; it is reduced to -1, which start() tests for.
    int rc = posix_spawnp(&pid, cargv[0], &fa, &attr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

// The guard matters: kill() with 0 or -1 would signal a whole group or every process it may reach.
// Waiting reaps the child, and the reset to -1 makes a second stop a no-op.
void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    // An error or the 2 second timeout counts as no owner, so start() simply polls again.
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace

PrivateKeyring::~PrivateKeyring() {
    // The keyring ends while its bus is still up, and the folder goes last, when neither daemon
    // can write to it any more. The error_code overload keeps a failed removal from throwing out
    // of the destructor.
    stop(keyring_pid_);
    stop(bus_pid_);
    if (!root_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

std::string PrivateKeyring::start() {
    char tmpl[] = "/tmp/vek-keyring-XXXXXX";
    if (!::mkdtemp(tmpl)) return "mkdtemp failed";
    root_ = tmpl;
    for (const char* sub : {"/data", "/home", "/run"}) ::mkdir((root_ + sub).c_str(), 0700);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    // With --nofork the daemon keeps the pid that stop() signals. The parent's write end is closed
    // right after, so the read loop below meets end of file if the daemon exits without printing
    // an address.
    bus_pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, -1, out[1]);
    ::close(out[1]);
    if (bus_pid_ < 0) {
        ::close(out[0]);
        return "dbus-daemon could not be started";
    }
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.empty()) return "dbus-daemon printed no address";
    address_ = line;

    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return "pipe failed";
    keyring_pid_ = spawn({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
                         {"DBUS_SESSION_BUS_ADDRESS=" + address_, "XDG_DATA_HOME=" + root_ + "/data",
                          "XDG_RUNTIME_DIR=" + root_ + "/run", "HOME=" + root_ + "/home"},
                         in[0], -1);
    ::close(in[0]);
    static constexpr char kPassword[] = "vek-test-password";
    // The terminating NUL is left out, and closing the pipe afterwards marks the end of the
    // password.
    [[maybe_unused]] auto n = ::write(in[1], kPassword, sizeof kPassword - 1);
    ::close(in[1]);
    if (keyring_pid_ < 0) return "gnome-keyring-daemon could not be started";

    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        std::string why = error ? error->message : "no connection";
        if (error) g_error_free(error);
        return "private bus unreachable: " + why;
    }
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    bool owned = false;
    while (!(owned = name_has_owner(bus, "org.freedesktop.secrets")) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_object_unref(bus);
    if (!owned) return "gnome-keyring-daemon did not take the secrets name";
    // Every later session-bus user of this process (libsecret) talks to the private bus.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    return {};
}

const std::string& private_keyring_once() {
    // Declared before the text so that it exists when start() runs. Both are initialised once, so
    // a failed start is remembered and not tried again.
    static PrivateKeyring keyring;
    static const std::string why = keyring.start();
    return why;
}

}  // namespace vek::testing
