// Launch at login, quitting after the interface's save, badge and attention without a window,
// and desktop notifications against python-dbusmock's notification service on a private bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/command_registry.h"
#include "app/desktop/autostart.h"
#include "app/desktop/desktop_shell.h"
#include "app/desktop/notifications.h"
#include "app/desktop/quit.h"
#include "app/desktop/tray.h"
#include "support/private_keyring.h"
#include "support/calls.h"
#include "support/scoped_env.h"

using namespace vek;
using namespace std::chrono_literals;

namespace {

// Runs desktop commands through a command surface and checks both the answer and the effect:
// files, tray ticks, recorded events, window calls and D-Bus messages. A test installs a shell
// with a RecordingHost, a RecordingWindow or both, calls invoke and reads the records back. Shell
// and tray are process-wide, so they go in before the commands that need them and are cleared when
// the test ends. For notifications, MockNotificationService lists the Notify calls it received and
// sends ActionInvoked signals back, which must come out as a notification-activated event.
class RecordingHost : public AppHost {
public:
    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mu);
        events.push_back({std::string(event), payload});
    }
    // Returns a copy and leaves the record in place, so sizes and indexes count from the start of
    // the test, not from the previous call.
    std::vector<std::pair<std::string, Json>> taken() {
        std::lock_guard lock(mu);
        return events;
    }
    // Guards events, since emit may add to it on one thread while a test polls taken on another.
    std::mutex mu;
    std::vector<std::pair<std::string, Json>> events;
};

// Counts the calls the tests ask about and ignores the rest. The counters are atomic so that a
// test can read them while another thread calls the window.
class RecordingWindow : public app::MainWindow {
public:
    void show() override { ++shown; }
    void hide() override {}
    void apply_background(app::Rgb) override {}
    Result<void> request_attention() override {
        ++attention;
        return {};
    }
    void quit() override {}
    std::atomic<int> shown{0};
    std::atomic<int> attention{0};
};

// mkdtemp writes the chosen name over the X characters, so the template has to be a writable array
// and not a string literal.
std::string temp_dir() {
    char tmpl[] = "/tmp/vek-desktop-XXXXXX";
    return ::mkdtemp(tmpl);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// One surface serves every call in the process. It keeps no link to a particular test: what a
// command sees changes through the installed shell and tray and through the environment.
ipc::Answer invoke(const std::string& name, Json args = Json::object()) {
    static auto surface = make_command_surface();
    return surface->invoke_blocking(test::make_call(name, std::move(args)));
}

// Polls check every 20 ms until it holds or the limit passes. The extra call after the loop
// catches a condition that became true during the last sleep, and it means that check runs at
// least once even with a limit of zero.
template <class F>
bool eventually(F check, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (check()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return check();
}

}  // namespace

TEST(Autostart, TheLoginEntryStartsThisProgramHiddenAndFollowsTheSwitch) {
    std::string home = temp_dir();
    // Both variables point into the temporary folder, so the test neither reads nor changes the
    // real login entries of the user running it.
    test::ScopedEnv env_home("HOME", home);
    test::ScopedEnv env_config("XDG_CONFIG_HOME", home + "/config");
    auto host = std::make_shared<RecordingHost>();
    // False starts the autostart item unticked, so the tick found further down must come from the
    // command.
    auto tray = std::make_shared<app::Tray>(false);
    app::install_tray(tray);
    app::install_desktop_shell({nullptr, host});

    EXPECT_EQ(invoke("autostart_status").body(), "false");
    EXPECT_EQ(invoke("autostart_set", {{"enabled", true}}).body(), "true");
    std::string entry = read_file(home + "/config/autostart/vek-agent.desktop");
    // The entry must name the program that is running, which here is the test binary itself.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_NE(entry.find("Exec=\"" + self.string() + "\" --autostart\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Type=Application\n"), std::string::npos);
    EXPECT_EQ(invoke("autostart_status").body(), "true");
    bool ticked = false;
    // The switch in the settings and the one in the tray must agree, so the command has to update
    // the tray's item as well as the file.
    for (const auto& e : tray->snapshot().menu) {
        if (e.id == "autostart") ticked = e.checked;
    }
    EXPECT_TRUE(ticked);

    EXPECT_EQ(invoke("autostart_set", {{"enabled", false}}).body(), "false");
    EXPECT_FALSE(std::filesystem::exists(home + "/config/autostart/vek-agent.desktop"));
    EXPECT_EQ(invoke("autostart_status").body(), "false");
    auto events = host->taken();
    // Three status calls and two changes have run by now, and only the changes may emit an event.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (std::pair<std::string, Json>{"autostart-changed", true}));
    EXPECT_EQ(events[1], (std::pair<std::string, Json>{"autostart-changed", false}));
    EXPECT_EQ(invoke("autostart_set", {{"enabled", "yes"}}).body(),
              "invalid args `enabled` for command `autostart_set`: invalid type: string \"yes\", expected a boolean");

    // A refused change still reports the real state, and answers the failure.
    std::filesystem::remove_all(home + "/config/autostart");
    // A regular file at the folder's path makes it impossible to create the entry inside, so
    // switching on has to fail.
    std::ofstream(home + "/config/autostart") << "a file where the folder should be";
    auto refused = invoke("autostart_set", {{"enabled", true}});
    EXPECT_EQ(refused.kind(), ipc::Answer::Kind::Error);
    EXPECT_EQ(host->taken().back(), (std::pair<std::string, Json>{"autostart-changed", false}));

    // Later tests share this process and must not find this host or tray still installed.
    app::install_desktop_shell({});
    app::install_tray(nullptr);
    std::filesystem::remove_all(home);
}

TEST(Autostart, ProgramPathsAreQuotedForTheExecLine) {
    // A space needs no escape, because the quotes already hold the path together as one argument.
    EXPECT_NE(app::autostart_entry("/opt/Vek Agent/vek-agent").find("Exec=\"/opt/Vek Agent/vek-agent\" --autostart\n"),
              std::string::npos);
    // $, `, " and \ are escaped inside the quotes, and the backslash once more for the key file.
    EXPECT_NE(app::autostart_entry("/a$b`c\"d\\e").find("Exec=\"/a\\\\$b\\\\`c\\\\\"d\\\\\\\\e\" --autostart"),
              std::string::npos)
        << app::autostart_entry("/a$b`c\"d\\e");
}

// The coordinator emits app-will-quit, then waits for app-quit-ready or for the cap, whichever
// comes first, and calls the exit function once. The first half covers the acknowledgement, the
// second the cap.
TEST(Quit, TheApplicationEndsOnTheInterfacesAcknowledgementOrAtTheCap) {
    {
        app::QuitCoordinator quit;
        std::vector<std::string> emitted;
        std::atomic<int> exits{0};
        auto started = std::chrono::steady_clock::now();
        quit.begin([&](std::string_view e) { emitted.emplace_back(e); }, [&] { ++exits; }, 10s);
        // Checked with no wait, so begin has to emit the event before it returns.
        EXPECT_EQ(emitted, std::vector<std::string>{"app-will-quit"});
        quit.event_emitted("something-else");
        // Long enough for a wrongly accepted event to run the exit function; the cap of 10 s is
        // still far away.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(exits, 0);
        quit.event_emitted("app-quit-ready");
        EXPECT_TRUE(eventually([&] { return exits == 1; }));
        // Less than 5 s against a cap of 10 s proves that the acknowledgement ended the wait, not
        // the cap.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        // A second quit does nothing.
        quit.begin([&](std::string_view e) { emitted.emplace_back(e); }, [&] { ++exits; }, 10ms);
        // Ten times the second call's cap of 10 ms, so a second wait, had one started, would have
        // ended and raised exits to 2.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(exits, 1);
        EXPECT_EQ(emitted.size(), 1u);
    }
    app::QuitCoordinator silent;
    std::atomic<int> exits{0};
    // Nobody acknowledges here, so only the 200 ms cap can bring the exit.
    silent.begin([](std::string_view) {}, [&] { ++exits; }, 200ms);
    EXPECT_TRUE(eventually([&] { return exits == 1; }, 3s)) << "the cap did not end the wait";
}

// The same commands run first with an empty shell and then with a window, so the errors can only
// come from the missing window. The second shell has no host, which these commands must manage
// without.
TEST(WindowCommands, BadgeAndAttentionNeedTheMainWindow) {
    app::install_desktop_shell({});
    EXPECT_EQ(invoke("badge_sync", {{"count", 3}}).body(), "main window does not exist; cannot set the badge");
    EXPECT_EQ(invoke("request_attention").body(), "main window does not exist; cannot request attention");
    auto window = std::make_shared<RecordingWindow>();
    app::install_desktop_shell({window, nullptr});
    EXPECT_EQ(invoke("badge_sync", {{"count", 3}}).body(), "null");
    // The count is decoded as an unsigned number, so a negative one is refused as a bad argument
    // even though a window is there.
    EXPECT_EQ(invoke("badge_sync", {{"count", -1}}).body(),
              "invalid args `count` for command `badge_sync`: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(invoke("request_attention").body(), "null");
    EXPECT_EQ(window->attention, 1);
    EXPECT_EQ(invoke("tray_show_window").body(), "null");
    EXPECT_EQ(window->shown, 1);
    EXPECT_EQ(invoke("titlebar_set_codex_traffic_lights", {{"codex", true}}).body(), "null");
    app::install_desktop_shell({});
}

TEST(Notifications, PermissionIsGrantedWithoutAsking) {
    // Bodies are JSON text, which is why the string answers carry their own quotes and the boolean
    // does not.
    EXPECT_EQ(invoke("notify_permission").body(), "\"granted\"");
    EXPECT_EQ(invoke("notify_request").body(), "\"granted\"");
    EXPECT_EQ(invoke("notify_native_available").body(), "true");
}

// The id must be the same each time, because showing a notification again with the same id
// replaces the earlier one. Zero is ruled out since Notify reads a replaces_id of 0 as nothing to
// replace.
TEST(Notifications, DesktopIdsAreStableFoldedHashes) {
    EXPECT_EQ(app::desktop_notification_id("run-1"), app::desktop_notification_id("run-1"));
    EXPECT_NE(app::desktop_notification_id("run-1"), app::desktop_notification_id("run-2"));
    EXPECT_NE(app::desktop_notification_id(""), 0u);
}

// An open notification is known by its id together with the bus name of the service that showed
// it. A signal that differs in either leaves the entry open; a matching one removes it, and only
// the default action hands back the stored extra data.
TEST(Notifications, TheLedgerActivatesOnceAndOnlyForTheServiceThatShowedIt) {
    app::NotificationLedger ledger;
    ledger.shown(7, ":1.5", {{"conversationId", "c1"}});
    EXPECT_FALSE(ledger.action_invoked(7, ":1.9", "default")) << "another sender";
    EXPECT_FALSE(ledger.action_invoked(8, ":1.5", "default")) << "another id";
    // This still succeeds after the two mismatches above, so they did not use up the entry.
    auto extra = ledger.action_invoked(7, ":1.5", "default");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->at("conversationId"), "c1");
    EXPECT_FALSE(ledger.action_invoked(7, ":1.5", "default")) << "activated twice";
    ledger.shown(9, ":1.5", {});
    EXPECT_FALSE(ledger.action_invoked(9, ":1.5", "snooze"));
    // The snooze action gave no activation but still closed entry 9, so nothing is left open.
    EXPECT_EQ(ledger.open_count(), 0u);
    ledger.shown(10, ":1.5", {});
    ledger.closed(10, ":1.5");
    EXPECT_FALSE(ledger.action_invoked(10, ":1.5", "default"));
}

// Both payloads fail while being decoded, so no notification service is needed. Here sound must be
// a boolean, unlike in the plugin command, which takes a sound name.
TEST(Notifications, PayloadDecoding) {
    EXPECT_EQ(invoke("notify_show", {{"payload", {{"id", "x"}}}}).body(),
              "invalid args `payload` for command `notify_show`: missing field `title`");
    EXPECT_EQ(invoke("notify_show", {{"payload", {{"id", "x"}, {"title", "t"}, {"sound", "loud"}}}}).body(),
              "invalid args `payload` for command `notify_show`: invalid type: string \"loud\", expected a boolean");
}

namespace {

// python-dbusmock's notification daemon on the private session bus of the test process.
class MockNotificationService {
public:
    // Returns an empty string once the service is ready, otherwise the reason, which the tests use
    // as their skip message. The private bus comes before the fork because the child takes its
    // session bus from the environment it inherits.
    std::string start() {
        if (const auto& why = vek::testing::private_keyring_once(); !why.empty()) return why;
        if (access("/usr/bin/python3", X_OK) != 0) return "no /usr/bin/python3";
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/bin/python3", "python3", "-m", "dbusmock", "--session", "--template", "notification_daemon",
                  static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit ends the child without running the exit handlers
            // or flushing the output buffers it copied from the test process.
            _exit(127);
        }
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return "no session bus";
        bus_ = bus;
        // The child needs time to start and claim its name, and a notification sent before that
        // would not reach it.
        bool up = eventually([&] { return has_owner(); }, 10s);
        return up ? "" : "the mock notification service did not start (python3-dbusmock missing?)";
    }
    ~MockNotificationService() {
        // pid_ stays -1 if start gave up before the fork or the fork failed, and kill with -1
        // would signal every process this user may signal. Waiting for the child makes sure it is
        // gone before another test starts its own.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (bus_) g_object_unref(bus_);
    }
    // Asks the bus itself whether the notification name is taken. A failed or timed-out call
    // leaves owned at FALSE, so the caller simply polls again.
    bool has_owner() {
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (r) {
            g_variant_get(r, "(b)", &owned);
            g_variant_unref(r);
        }
        return owned;
    }
    // The arguments of every Notify call so far, as GVariant text.
    std::vector<std::string> notify_calls() {
        std::vector<std::string> out;
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                  "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify"),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        // A failed call looks like no calls at all; the size checks in the tests then report it.
        if (!r) return out;
        GVariantIter* calls = nullptr;
        g_variant_get(r, "(a(tav))", &calls);
        guint64 time = 0;
        GVariantIter* args = nullptr;
        // Each record is a time and a list of arguments. g_variant_iter_next hands out a new inner
        // iterator every time round, so it is freed inside the loop and the outer one after it.
        while (g_variant_iter_next(calls, "(tav)", &time, &args)) {
            std::string text;
            GVariant* arg = nullptr;
            while (g_variant_iter_next(args, "v", &arg)) {
                // FALSE leaves out type annotations, so an id prints as 42 and not as uint32 42. A
                // bar follows each argument, the last one included.
                gchar* printed = g_variant_print(arg, FALSE);
                text += std::string(printed) + "|";
                g_free(printed);
                g_variant_unref(arg);
            }
            g_variant_iter_free(args);
            out.push_back(text);
        }
        g_variant_iter_free(calls);
        g_variant_unref(r);
        return out;
    }
    // The service says the user invoked an action of a notification.
    void invoke_action(guint32 id, const char* action) {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new_uint32(id));
        g_variant_builder_add(&args, "v", g_variant_new_string(action));
        // The mock emits the signal itself, so it carries the bus name of the service that showed
        // the notification. The signature us tells it to send a uint32 and a string. Building the
        // call consumes the args builder, which therefore needs no clearing.
        GVariant* r = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
            "EmitSignal", g_variant_new("(sssav)", "org.freedesktop.Notifications", "ActionInvoked", "us", &args), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (r) g_variant_unref(r);
    }
    // Someone else on the bus claims the same.
    void forge_action(guint32 id) {
        // Path, interface and content match a real signal; only the sender differs, because the
        // bus stamps it with the name of the test's own connection.
        g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
        // Makes sure the signal has left this process before the caller starts its wait.
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }

private:
    pid_t pid_ = -1;
    GDBusConnection* bus_ = nullptr;
};

}  // namespace

TEST(Notifications, ShownOnTheServiceAndActivatedOnceBackToTheInterface) {
    MockNotificationService service;
    if (auto why = service.start(); !why.empty()) GTEST_SKIP() << why;
    auto host = std::make_shared<RecordingHost>();
    auto window = std::make_shared<RecordingWindow>();
    app::install_desktop_shell({window, host});

    Json payload = {{"id", "run-done-c42"}, {"title", "Run finished"}, {"body", "All tests pass"},
                    {"extra", {{"conversationId", "c42"}}}};
    ASSERT_EQ(invoke("notify_show", {{"payload", payload}}).body(), "null");
    // Differs from the first payload in sound, label and body, so the two calls show both forms of
    // the sound hint and both a given and a default action label.
    Json quiet = {{"id", "other"}, {"title", "Second"}, {"sound", true}, {"actionLabel", "View"}, {"body", ""}};
    ASSERT_EQ(invoke("notify_show", {{"payload", quiet}}).body(), "null");
    ASSERT_EQ(invoke("notify_show", {{"payload", payload}}).body(), "null");
    auto calls = service.notify_calls();
    ASSERT_EQ(calls.size(), 3u);
    guint32 id = app::desktop_notification_id("run-done-c42");
    // The arguments in Notify's order: application, id to replace, icon, title, body, actions,
    // hints and timeout, where -1 leaves the timeout to the service.
    EXPECT_EQ(calls[0], "'Vek Agent'|" + std::to_string(id) + "|'test_app'|'Run finished'|'All tests pass'|"
                        "['default', 'Open']|{'suppress-sound': <true>}|-1|");
    EXPECT_EQ(calls[1], "'Vek Agent'|" + std::to_string(app::desktop_notification_id("other")) +
                            "|'test_app'|'Second'|''|['default', 'View']|{'sound-name': <'message-new-instant'>}|-1|");
    // The same id replaces the earlier notification.
    EXPECT_EQ(calls[2], calls[0]);

    // Sent while the notification is still open, so the sender is the only reason to ignore it.
    service.forge_action(id);
    // That nothing happens cannot be polled for, so the test waits a fixed time for a wrong event
    // to arrive.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(host->taken().empty()) << "a signal from another sender activated the notification";

    service.invoke_action(id, "default");
    ASSERT_TRUE(eventually([&] { return !host->taken().empty(); }));
    EXPECT_EQ(host->taken()[0], (std::pair<std::string, Json>{"notification-activated", {{"conversationId", "c42"}}}));
    // Read as soon as the event is seen, so the window has to be shown before the event goes out.
    EXPECT_EQ(window->shown, 1);
    service.invoke_action(id, "default");
    // The second notification is still open here, so this signal is ignored because of its action,
    // not its id.
    service.invoke_action(app::desktop_notification_id("other"), "dismissed-by-some-action");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host->taken().size(), 1u) << "activated twice";
    app::install_desktop_shell({});
}

TEST(Notifications, ThePluginShowsThroughTheSameServiceAndActivation) {
    MockNotificationService service;
    if (auto why = service.start(); !why.empty()) GTEST_SKIP() << why;
    auto host = std::make_shared<RecordingHost>();
    auto window = std::make_shared<RecordingWindow>();
    app::install_desktop_shell({window, host});

    EXPECT_EQ(invoke("plugin:notification|is_permission_granted").body(), "true");
    EXPECT_EQ(invoke("plugin:notification|request_permission").body(), "\"granted\"");
    // The new calls are found by their position after this count.
    auto before = service.notify_calls().size();
    Json options = {{"title", "Task done"}, {"body", "Report ready"}, {"sound", "default"}, {"group", "runs"},
                    {"extra", {{"taskId", "t7"}}}};
    ASSERT_EQ(invoke("plugin:notification|notify", {{"options", options}}).body(), "null");
    ASSERT_EQ(invoke("plugin:notification|notify", {{"options", {{"title", "Quiet"}}}}).body(), "null");
    auto calls = service.notify_calls();
    ASSERT_EQ(calls.size(), before + 2);
    // The search text starts after the icon because the id in front of it is not known beforehand.
    EXPECT_NE(calls[before].find("|'Task done'|'Report ready'|['default', 'Open']|{'sound-name': <'message-new-instant'>}|"),
              std::string::npos) << calls[before];
    EXPECT_NE(calls[before + 1].find("|'Quiet'|''|['default', 'Open']|{'suppress-sound': <true>}|"), std::string::npos)
        << calls[before + 1];
    // Notifications without an id of their own do not replace each other.
    auto id_of = [](const std::string& call) { return call.substr(call.find('|') + 1, call.find('|', call.find('|') + 1) - call.find('|') - 1); };
    // id_of takes the text between the first two bars: in 'Vek Agent'|42|'test_app' they stand at
    // 11 and 14, so it returns the two characters from 12.
    EXPECT_NE(id_of(calls[before]), id_of(calls[before + 1]));

    // The caller never learns the generated id, so it is read back from the recorded call and used
    // as the service would.
    service.invoke_action(static_cast<guint32>(std::stoul(id_of(calls[before]))), "default");
    ASSERT_TRUE(eventually([&] { return !host->taken().empty(); }));
    EXPECT_EQ(host->taken()[0], (std::pair<std::string, Json>{"notification-activated", {{"taskId", "t7"}}}));

    EXPECT_EQ(invoke("plugin:notification|notify", {{"options", {{"body", "no title"}}}}).body(),
              "invalid args `options` for command `plugin:notification|notify`: missing field `title`");
    app::install_desktop_shell({});
}
