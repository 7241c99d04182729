// The picker commands with the real GTK chooser under Xvfb: Escape is sent with xdotool to the
// dialog's window, as a user presses it; a path is put in through GTK's own chooser API.
// Cancelling answers [] or null; a chosen path answers that path.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "app/command_registry.h"
#include "host/gtk_dialog_driving.h"
#include "host/gtk_file_chooser.h"
#include "support/calls.h"

namespace vek::host {
namespace {

using namespace std::chrono_literals;

class GtkFileChooserTest : public ::testing::Test {
protected:
    // The chooser remembers recent folders under the user's data folder: keep it private.
    static void SetUpTestSuite() { have_display = test::init_gtk_in_private_home("/tmp/vek-chooser-XXXXXX"); }
    void SetUp() override {
        if (!have_display) GTEST_SKIP() << "no display; run under xvfb-run";
        if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
        workspace::install_file_chooser(std::make_shared<NativeFileChooser>(nullptr));
        std::string t = "/tmp/vek-picks-XXXXXX";
        dir = ::mkdtemp(t.data());
    }
    void TearDown() override {
        workspace::install_file_chooser(nullptr);
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    static inline bool have_display = false;
    std::string dir;
};

using test::pump;

// The chooser dialog once it is on screen.
GtkWidget* shown_dialog() {
    return test::shown_toplevel([](GtkWidget* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); });
}

void drive(GtkWidget* dialog, const std::vector<std::string>& actions) {
    auto failed = test::drive_dialog(dialog, actions);
    ASSERT_TRUE(failed.empty()) << failed;
}

// Calls the command through the real surface on the loop's thread, drives the dialog once it
// shows, and answers the command's answer.
using Driver = std::function<void(GtkWidget* dialog)>;

std::string pick(const std::string& command, const Driver& act) {
    static auto surface = make_command_surface();
    std::optional<ipc::Answer> answer;
    surface->table().dispatch(test::make_call(command, Json::object()), [&](ipc::Answer a) { answer = std::move(a); });
    auto deadline = std::chrono::steady_clock::now() + 20s;
    GtkWidget* dialog = nullptr;
    while (!dialog && std::chrono::steady_clock::now() < deadline) {
        pump(10ms);
        dialog = shown_dialog();
    }
    if (!dialog) return "<no dialog>";
    pump(200ms);  // let the chooser settle before the keys arrive
    act(dialog);
    while (!answer && std::chrono::steady_clock::now() < deadline) pump(10ms);
    if (!answer) return "<no answer>";
    pump(100ms);
    return answer->body();
}

// Keys sent by xdotool to the dialog's window, as a user presses them.
Driver keys(std::vector<std::string> actions) {
    return [actions](GtkWidget* dialog) { drive(dialog, actions); };
}

// Puts the path into the chooser through GTK's own API, as typing it in the location field
// does, and confirms it.
Driver typed(const std::string& path) {
    return [path](GtkWidget* dialog) {
        ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), path.c_str()));
        pump(500ms);  // the chooser loads the folder before the selection shows
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    };
}

TEST_F(GtkFileChooserTest, EscapeAnswersAnEmptyListOrNull) {
    EXPECT_EQ(pick("attachment_pick_files", keys({"key", "Escape"})), "[]");
    EXPECT_EQ(pick("workspace_pick_dirs", keys({"key", "Escape"})), "[]");
    EXPECT_EQ(pick("workspace_pick_dir", keys({"key", "Escape"})), "null");
}

TEST_F(GtkFileChooserTest, APathPutInTheChooserAnswersThatPath) {
    std::string file = dir + "/report one.txt";
    std::ofstream(file) << "x";
    EXPECT_EQ(pick("attachment_pick_files", typed(file)), Json::array({file}).dump());
    std::string folder = dir + "/project";
    ::mkdir(folder.c_str(), 0755);
    EXPECT_EQ(pick("workspace_pick_dir", typed(folder)), Json(folder).dump());
}

}  // namespace
}  // namespace vek::host
