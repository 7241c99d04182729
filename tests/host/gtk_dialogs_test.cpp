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
#include "host/gtk_dialog_driving.h"
#include "host/gtk_dialogs.h"
#include "support/calls.h"

namespace vek::host {
namespace {

using namespace std::chrono_literals;

class GtkDialogsTest : public ::testing::Test {
protected:
    // GTK is initialised once for the suite. The result is static because each test gets a fixture
    // object of its own.
    static void SetUpTestSuite() { have_display = test::init_gtk_in_private_home("/tmp/vek-dialogs-XXXXXX"); }
    void SetUp() override {
        if (!have_display) GTEST_SKIP() << "no display; run under xvfb-run";
        if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
        plugins::install_dialogs(std::make_shared<GtkDialogs>(nullptr));
        std::string t = "/tmp/vek-dialog-files-XXXXXX";
        // mkdtemp writes the final name over the X characters, so it needs the writable copy in t.
        dir = ::mkdtemp(t.data());
    }
    void TearDown() override {
        plugins::install_dialogs(nullptr);
        std::error_code ec;
        // TearDown also runs after a skip in SetUp, when dir is still empty. The error_code
        // overload keeps a failed removal from throwing.
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    static inline bool have_display = false;
    std::string dir;
};

using test::pump;

// The mapped dialog of the wanted kind, once it is on screen.
GtkWidget* shown_dialog(bool chooser) {
    return test::shown_toplevel([chooser](GtkWidget* w) { return chooser ? GTK_IS_FILE_CHOOSER_DIALOG(w) : GTK_IS_MESSAGE_DIALOG(w); });
}

// An empty result only says that xdotool was started. Whether the key had its effect shows in the
// answer that ask waits for.
void press(GtkWidget* dialog, const std::string& key) {
    auto failed = test::drive_dialog(dialog, {"key", key});
    ASSERT_TRUE(failed.empty()) << failed;
}

using Driver = std::function<void(GtkWidget* dialog)>;

// Calls the plugin command through the real surface on the loop's thread, acts on the dialog
// once it shows, and answers the command's answer.
std::string ask(const std::string& command, Json args, bool chooser, const Driver& act) {
    // Built on the first call and reused by every later one.
    static auto surface = make_command_surface();
    std::optional<ipc::Answer> answer;
    surface->plugins().dispatch(test::make_call("plugin:dialog|" + command, std::move(args)),
                                [&](ipc::Answer a) { answer = std::move(a); });
    // One 20-second limit covers both waits, for the dialog and then for the answer.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    GtkWidget* dialog = nullptr;
    // An answer that comes before any dialog, such as an error, ends the wait at once and is
    // reported with its body.
    while (!dialog && !answer && std::chrono::steady_clock::now() < deadline) {
        pump(10ms);
        dialog = shown_dialog(chooser);
    }
    // The texts in angle brackets match no expected answer, so a failed comparison prints what
    // went wrong.
    if (answer) return "<answered before the dialog showed: " + answer->body() + ">";
    if (!dialog) return "<no dialog>";
    pump(200ms);
    act(dialog);
    while (!answer && std::chrono::steady_clock::now() < deadline) pump(10ms);
    if (!answer) return "<no answer>";
    // Gives the closed dialog time to leave the screen; the next call looks for a mapped dialog of
    // the same kind and could otherwise find this one.
    pump(100ms);
    return answer->body();
}

Driver key(std::string name) {
    // The name is captured by value because the driver runs after this function has returned.
    return [name](GtkWidget* dialog) { press(dialog, name); };
}

Driver choose(const std::string& path) {
    return [path](GtkWidget* dialog) {
        ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), path.c_str()));
        // The chooser loads folders asynchronously, so the selection gets time to take hold before
        // the dialog is accepted.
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
    // With "multiple" the answer is an array even for one file, where the call above answers a
    // plain string.
    EXPECT_EQ(ask("open", {{"options", {{"multiple", true}}}}, true, choose(file)), Json::array({file}).dump());
    std::string target = dir + "/export.csv";
    // The driver selects nothing: the answer has to come from defaultPath, which the chooser was
    // opened with.
    EXPECT_EQ(ask("save", {{"options", {{"defaultPath", target}}}}, true, [](GtkWidget* dialog) {
                  pump(300ms);
                  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
              }),
              Json(target).dump());
    EXPECT_FALSE(std::filesystem::exists(target)) << "choosing a path writes nothing";
}

TEST_F(GtkDialogsTest, MessageBoxesAnswerWhetherTheUserAccepted) {
    // Return presses the default button, which must count as accepting.
    EXPECT_EQ(ask("message", {{"message", "Saved."}, {"title", "Vek Agent"}}, false, key("Return")), "true");
    // Escape must count as refusing even when both buttons have their own labels.
    EXPECT_EQ(ask("message", {{"message", "Discard the draft?"}, {"kind", "warning"}, {"okButtonLabel", "Discard"},
                              {"cancelButtonLabel", "Keep"}},
                  false, key("Escape")),
              "false");
    // The text is shown as it is, never read as markup.
    EXPECT_EQ(ask("message", {{"message", "<b>bold</b> & %s"}}, false, [](GtkWidget* dialog) {
                  // The sample holds tags, an ampersand and %s, so reading it as markup or as a
                  // format string would change it. The string belongs to the GValue, so it is
                  // compared before the unset frees it.
                  GValue text = G_VALUE_INIT;
                  g_value_init(&text, G_TYPE_STRING);
                  g_object_get_property(G_OBJECT(dialog), "text", &text);
                  EXPECT_STREQ(g_value_get_string(&text), "<b>bold</b> & %s");
                  g_value_unset(&text);
                  // The dialog still needs a response, or ask would wait until its deadline.
                  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
              }),
              "true");
}

}  // namespace
}  // namespace vek::host
