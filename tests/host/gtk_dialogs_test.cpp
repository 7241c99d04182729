// The dialog plugin with the real GTK dialogs under Xvfb: keys are sent with xdotool to the
// dialog's window, as a user presses them; a path is put in through GTK's own chooser API.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "app/command_registry.h"
#include "host/gtk_dialogs.h"
#include "support/calls.h"

namespace vek::host {
namespace {

using namespace std::chrono_literals;

class GtkDialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static std::string home = [] {
            std::string t = "/tmp/vek-dialogs-XXXXXX";
            return std::string(::mkdtemp(t.data()));
        }();
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        ::setenv("GTK_USE_PORTAL", "0", 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        have_display = gtk_init_check(nullptr, nullptr);
    }
    void SetUp() override {
        if (!have_display) GTEST_SKIP() << "no display; run under xvfb-run";
        if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
        plugins::install_dialogs(std::make_shared<GtkDialogs>(nullptr));
        std::string t = "/tmp/vek-dialog-files-XXXXXX";
        dir = ::mkdtemp(t.data());
    }
    void TearDown() override {
        plugins::install_dialogs(nullptr);
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    static inline bool have_display = false;
    std::string dir;
};

// The mapped dialog of the wanted kind, once it is on screen.
GtkWidget* shown_dialog(bool chooser) {
    GList* tops = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* item = tops; item != nullptr; item = item->next) {
        auto* widget = GTK_WIDGET(item->data);
        bool kind = chooser ? GTK_IS_FILE_CHOOSER_DIALOG(widget) : GTK_IS_MESSAGE_DIALOG(widget);
        if (kind && gtk_widget_get_mapped(widget)) found = widget;
    }
    g_list_free(tops);
    return found;
}

void pump(std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        g_usleep(2000);
    }
}

void press(GtkWidget* dialog, const std::string& key) {
    auto xid = GDK_WINDOW_XID(gtk_widget_get_window(dialog));
    std::vector<std::string> args = {"/usr/bin/xdotool", "windowfocus", "--sync", std::to_string(xid), "key", key};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar** env = g_environ_setenv(g_get_environ(), "DISPLAY", gdk_display_get_name(gtk_widget_get_display(dialog)), TRUE);
    GError* error = nullptr;
    bool started = g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
    g_strfreev(env);
    ASSERT_TRUE(started) << (error ? error->message : "");
}

using Driver = std::function<void(GtkWidget* dialog)>;

// Calls the plugin command through the real surface on the loop's thread, acts on the dialog
// once it shows, and answers the command's answer.
std::string ask(const std::string& command, Json args, bool chooser, const Driver& act) {
    static auto surface = make_command_surface();
    std::optional<ipc::Answer> answer;
    surface->plugins().dispatch(test::make_call("plugin:dialog|" + command, std::move(args)),
                                [&](ipc::Answer a) { answer = std::move(a); });
    auto deadline = std::chrono::steady_clock::now() + 20s;
    GtkWidget* dialog = nullptr;
    while (!dialog && !answer && std::chrono::steady_clock::now() < deadline) {
        pump(10ms);
        dialog = shown_dialog(chooser);
    }
    if (answer) return "<answered before the dialog showed: " + answer->body() + ">";
    if (!dialog) return "<no dialog>";
    pump(200ms);
    act(dialog);
    while (!answer && std::chrono::steady_clock::now() < deadline) pump(10ms);
    if (!answer) return "<no answer>";
    pump(100ms);
    return answer->body();
}

Driver key(std::string name) {
    return [name](GtkWidget* dialog) { press(dialog, name); };
}

Driver choose(const std::string& path) {
    return [path](GtkWidget* dialog) {
        ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), path.c_str()));
        pump(500ms);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    };
}

TEST_F(GtkDialogsTest, ChoosersAnswerThePathOrNullWhenCancelled) {
    EXPECT_EQ(ask("open", Json::object(), true, key("Escape")), "null");
    std::string file = dir + "/notes one.md";
    std::ofstream(file) << "x";
    EXPECT_EQ(ask("open", {{"options", {{"filters", {{{"name", "Notes"}, {"extensions", {"md"}}}}}}}}, true, choose(file)),
              Json(file).dump());
    EXPECT_EQ(ask("open", {{"options", {{"multiple", true}}}}, true, choose(file)), Json::array({file}).dump());
    std::string target = dir + "/export.csv";
    EXPECT_EQ(ask("save", {{"options", {{"defaultPath", target}}}}, true, [](GtkWidget* dialog) {
                  pump(300ms);
                  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
              }),
              Json(target).dump());
    EXPECT_FALSE(std::filesystem::exists(target)) << "choosing a path writes nothing";
}

TEST_F(GtkDialogsTest, MessageBoxesAnswerWhetherTheUserAccepted) {
    EXPECT_EQ(ask("message", {{"message", "Saved."}, {"title", "Vek Agent"}}, false, key("Return")), "true");
    EXPECT_EQ(ask("message", {{"message", "Discard the draft?"}, {"kind", "warning"}, {"okButtonLabel", "Discard"},
                              {"cancelButtonLabel", "Keep"}},
                  false, key("Escape")),
              "false");
    // The text is shown as it is, never read as markup.
    EXPECT_EQ(ask("message", {{"message", "<b>bold</b> & %s"}}, false, [](GtkWidget* dialog) {
                  GValue text = G_VALUE_INIT;
                  g_value_init(&text, G_TYPE_STRING);
                  g_object_get_property(G_OBJECT(dialog), "text", &text);
                  EXPECT_STREQ(g_value_get_string(&text), "<b>bold</b> & %s");
                  g_value_unset(&text);
                  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
              }),
              "true");
}

}  // namespace
}  // namespace vek::host
