// vekctl hears the desktop's events as the window would: launch at login switched by a command,
// a notification clicked on python-dbusmock's notification service (on a private session bus),
// the tray's actions and the quit handshake all land in the --events file.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/desktop_shell.h"
#include "app/desktop/notifications.h"
#include "app/desktop/quit.h"
#include "app/desktop/tray_actions.h"
#include "core/json.h"
#include "headless_host.h"

// POSIX leaves this declaration to the program; Child copies the list to build its children's
// environment.
extern char** environ;

using namespace vek;
using namespace std::chrono_literals;

namespace {

constexpr auto kWaitLimit = 15s;

// Stops at the first true result, which wait_exit relies on because a child can be reaped only
// once. The last check after the deadline catches a condition that came true during the final
// sleep.
template <class F>
bool eventually(F check, std::chrono::milliseconds limit = kWaitLimit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (check()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return check();
}

std::string temp_dir() {
    // mkdtemp writes the chosen name over the X's in place, so it needs a mutable buffer. An empty
    // result means the directory could not be made.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vek-ctl-desktop-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return {};
    return tmpl;
}

// A file that does not exist yet gives an empty list, so callers can poll before the first event
// is written.
std::vector<Json> events_in(const std::string& path) {
    std::vector<Json> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
}

// A child process with pipes to its stdin and from its stdout (when asked), ended with the test.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, bool piped) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        // Close-on-exec keeps these descriptors out of the executed programs; dup2 clears the flag
        // on the copies at 0 and 1. If a child kept the write end of its own stdin, it would never
        // see end of input. A failed pipe leaves pid_ at -1, so started() is false.
        if (piped && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)) return;
        // Everything the child needs is made before fork: the test process has threads.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        for (const auto& kv : extra_env) {
            // The key keeps its equals sign, so "HOME=/tmp/x" replaces HOME but not a longer name
            // such as HOME_DIR. Entries must contain an equals sign: without one the key is empty
            // and matches every variable.
            auto key = kv.substr(0, kv.find('=') + 1);
            std::erase_if(env, [&](const std::string& s) { return s.starts_with(key); });
            env.push_back(kv);
        }
        // These arrays point into argv and env, so neither may change before exec. Both end with a
        // null pointer, as exec requires.
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_ = ::fork();
        // A program that cannot be run exits with 127 after the fork, so started() is true even
        // then. The failure shows later, as an empty read_line or a service that never appears.
        if (pid_ == 0) {
            if (piped) {
                ::dup2(in[0], 0);
                ::dup2(out[1], 1);
            }
            ::execvpe(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        if (!piped) return;
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps only its own ends. With the child's output end still open here,
        // read_line would not see end of file when the child exits.
        to_ = in[1];
        from_ = out[0];
    }
    // Input is closed first, then the child is signalled and reaped so no zombie remains. The
    // check on pid_ matters: kill with -1 would signal every process the user may signal.
    ~Child() {
        close_input();
        if (from_ >= 0) ::close(from_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    bool write_line(const std::string& line) {
        std::string text = line + "\n";
        return ::write(to_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // One line of the child's output, or empty when none came within the limit.
    std::string read_line() {
        // One deadline covers the whole line, so output that trickles in cannot extend the wait.
        auto end = std::chrono::steady_clock::now() + kWaitLimit;
        while (true) {
            // Bytes after the newline stay for the next call. If "a\nb\n" arrives at once, this
            // returns "a" and the next call returns "b" without reading the pipe.
            if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
                std::string line = buffered_.substr(0, nl);
                buffered_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left <= 0ms) return {};
            pollfd p{from_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char buf[4096];
            ssize_t n = ::read(from_, buf, sizeof buf);
            if (n <= 0) return {};
            buffered_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Tells the child that no more input is coming. Resetting to -1 lets the destructor call this
    // again without closing a descriptor number that may since have been reused.
    void close_input() {
        if (to_ >= 0) ::close(to_);
        to_ = -1;
    }
    // The exit status once the child ended within the limit, else -1.
    int wait_exit() {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs, so it can be polled.
        bool ended = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
        if (!ended) return -1;
        // The child has been reaped and its pid may be reused, so the destructor must no longer
        // signal it. A child ended by a signal has no exit status and also gives -1.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffered_;
};

// A session bus of its own with python-dbusmock's notification daemon on it.
class PrivateNotificationBus {
public:
    // Empty on success, else why the bus or the service could not be started.
    std::string start() {
        // The address is printed on descriptor 1, the pipe that read_line reads. With --nofork the
        // daemon stays the process that Child started, so ending the Child ends the bus.
        daemon_ = std::make_unique<Child>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
            std::vector<std::string>{}, true);
        if (!daemon_->started()) return "dbus-daemon did not start";
        address_ = daemon_->read_line();
        if (address_.empty()) return "dbus-daemon gave no address";
        service_ = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--session", "--template", "notification_daemon"},
            std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address_}, false);
        bus_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!bus_) return "cannot connect to the private bus";
        // A started process is not yet a ready service. Waiting until its name is owned keeps the
        // first notification from being sent before anyone can receive it.
        if (!eventually([&] { return service_up(); })) return "the mock notification service did not start";
        return "";
    }
    // The service goes first, while its bus still runs, and then this connection. The daemon ends
    // last, when its member is destroyed after this body.
    ~PrivateNotificationBus() {
        service_.reset();
        if (bus_) g_object_unref(bus_);
    }
    const std::string& address() const { return address_; }

    // The service says the user clicked the notification.
    void click(std::uint32_t id) {
        // The mock's EmitSignal takes the signal's arguments as an array of variants, here
        // matching the "us" signature: notification id, then action key. "default" is the key the
        // notification specification uses for a click on the notification itself.
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new_uint32(id));
        g_variant_builder_add(&args, "v", g_variant_new_string("default"));
        GVariant* r = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
            "EmitSignal", g_variant_new("(sssav)", "org.freedesktop.Notifications", "ActionInvoked", "us", &args),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r) g_variant_unref(r);
    }

private:
    bool service_up() {
        // This asks the bus daemon, which can answer whether or not the service is up. A failed
        // call leaves owned false, so the caller simply polls again.
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.Notifications"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (r) {
            g_variant_get(r, "(b)", &owned);
            g_variant_unref(r);
        }
        return owned;
    }

    std::unique_ptr<Child> daemon_;
    std::unique_ptr<Child> service_;
    GDBusConnection* bus_ = nullptr;
    std::string address_;
};

}  // namespace

TEST(VekctlDesktopEvents, LaunchAtLoginAndANotificationClickArriveInTheEventsFile) {
    PrivateNotificationBus bus;
    // A machine without dbus-daemon or python-dbusmock skips the test with the reason.
    if (auto why = bus.start(); !why.empty()) GTEST_SKIP() << why;
    std::string home = temp_dir();
    ASSERT_FALSE(home.empty());
    std::string events = home + "/events.jsonl";
    Child ctl({VEK_BINARY_DIR "/vekctl", "--events", events, "run", "-"},
              {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "DBUS_SESSION_BUS_ADDRESS=" + bus.address()},
              true);
    ASSERT_TRUE(ctl.started());

    ASSERT_TRUE(ctl.write_line(R"({"call":"autostart_set","args":{"enabled":true}})"));
    EXPECT_EQ(ctl.read_line(), R"({"ok":true})");
    ASSERT_TRUE(ctl.write_line(R"({"call":"notify_show","args":{"payload":{"id":"run-done-c7","title":"Run finished",)"
                               R"("extra":{"conversationId":"c7"}}}})"));
    EXPECT_EQ(ctl.read_line(), R"({"ok":null})");
    // The number is computed here while vekctl showed the notification in another process, so the
    // mapping from text id to number must agree across processes.
    bus.click(app::desktop_notification_id("run-done-c7"));
    // Two events are the autostart change and the click. Waiting for both before the next command
    // fixes their order for the comparison below and keeps vekctl running until the signal reaches
    // it.
    EXPECT_TRUE(eventually([&] { return events_in(events).size() == 2; })) << "the click did not arrive";
    ASSERT_TRUE(ctl.write_line(R"({"call":"autostart_set","args":{"enabled":false}})"));
    // Here "ok" carries the command's result, the new state false, and does not report a failure.
    EXPECT_EQ(ctl.read_line(), R"({"ok":false})");
    // End of input lets vekctl finish. Its exit is awaited before the file is compared, so the
    // last event has been written by then.
    ctl.close_input();
    EXPECT_EQ(ctl.wait_exit(), 0);

    std::vector<Json> want = {
        {{"event", "autostart-changed"}, {"payload", true}},
        {{"event", "notification-activated"}, {"payload", {{"conversationId", "c7"}}}},
        {{"event", "autostart-changed"}, {"payload", false}},
    };
    EXPECT_EQ(events_in(events), want);
    std::filesystem::remove_all(home);
}

TEST(VekctlDesktopEvents, TrayActionsAndTheQuitHandshakeReachTheEventsFile) {
    std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string events = dir + "/events.jsonl";
    // This test runs the host inside its own process, so it needs neither a bus nor a child.
    // Receiving has to be set up before the first event is raised.
    auto host = std::make_shared<ctl::HeadlessHost>(events);
    ctl::receive_desktop_events(host);

    app::on_tray_menu_event("new-chat");
    // Shared with the callback, which may still run after a failed wait has let the test move on.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    app::begin_quit([ended] { *ended = true; });
    // Plays the interface's part by acknowledging the quit, so the callback is expected without
    // any window being present.
    app::interface_event_emitted(app::kQuitReadyEvent);
    EXPECT_TRUE(eventually([&] { return ended->load(); })) << "the acknowledged quit did not end";

    std::vector<Json> want = {
        {{"event", "tray-action"}, {"payload", "new-chat"}},
        {{"event", "app-will-quit"}, {"payload", nullptr}},
    };
    EXPECT_EQ(events_in(events), want);
    app::install_desktop_shell({});
    std::filesystem::remove_all(dir);
}
