// Desktop automation against real GTK windows over the real accessibility bus, X server and
// window manager, through the command table as the window calls it.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "app/command_registry.h"
#include "core/base64.h"
#include "gui/accessibility.h"
#include "gui/app_lookup.h"
#include "gui/gui_environment.h"
#include "support/calls.h"

namespace vek::gui {
namespace {

using test::TargetWindow;

// The helpers build on each other: call sends a command and returns the raw answer, ok expects
// success and unwraps the JSON, and snapshot fills in the target's pid. Tests that expect an error
// use call and compare the body.
class GuiLive : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no target window is started
        // without a desktop.
        if (!test::desktop_available()) GTEST_SKIP() << "needs a display and a session bus (tests/e2e/own_session)";
    }

    ipc::Answer call(const std::string& name, Json args) {
        // Built on the first call and kept for the life of the process, so all tests here talk to
        // the same command surface.
        static auto surface = make_command_surface();
        return surface->invoke_blocking(test::make_call(name, std::move(args)));
    }
    Json ok(const std::string& name, Json args) {
        auto answer = call(name, std::move(args));
        EXPECT_FALSE(answer.is_error()) << name << ": " << answer.body();
        // A failed command is recorded as a test failure, but the test goes on with a null value.
        return answer.is_error() ? Json() : answer.as_json();
    }
    Json snapshot(const TargetWindow& w, Json extra = Json::object()) {
        // extra is a copy, so adding the pid leaves the caller's object alone. The commands that
        // take options expect them nested under a key that is itself called args.
        extra["pid"] = w.pid();
        return ok("gui_snapshot", {{"args", extra}});
    }
    // The ref of the first line that starts with the given text.
    static std::string ref_of(const std::string& text, const std::string& line_start) {
        // The inner replace puts a backslash before each regex metacharacter, so that quotes,
        // brackets or dots in a label match literally. The rest runs lazily to the first #
        // reference without leaving the line: for a line holding button "Increment" #e7 the result
        // is e7, without the #. No match gives an empty string, which some callers assert against.
        std::regex pattern(std::regex_replace(line_start, std::regex(R"([\^$.|?*+()\[\]{}\\])"), R"(\$&)") + R"([^\n]*?#(e\d+))");
        std::smatch m;
        if (!std::regex_search(text, m, pattern)) return {};
        return m[1];
    }
};

TEST_F(GuiLive, SnapshotListsTheButtonAndTheLabel) {
    TargetWindow w("vekguisnap");
    auto out = snapshot(w);
    std::string text = out["text"];
    EXPECT_NE(text.find("button \"Increment\" #e"), std::string::npos) << text;
    EXPECT_NE(text.find("window \"vekguisnap main\""), std::string::npos) << text;
    EXPECT_EQ(out["app"], "vekguisnap");
    EXPECT_EQ(out["pid"], w.pid());
    EXPECT_EQ(out["woke"], false);
    EXPECT_TRUE(out["ocr_points"].empty());
    auto readouts = out["readouts"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(readouts.begin(), readouts.end(), "Count: 0"), readouts.end()) << out.dump();
    // A lower bound, so the target window can gain controls without breaking this test.
    EXPECT_GE(out["refs"].get<int>(), 5);
    EXPECT_EQ(out["windows"], 1);
    // With interactive_only false the label has a line of its own.
    auto all = snapshot(w, {{"interactive_only", false}});
    EXPECT_NE(all["text"].get<std::string>().find("statictext \"Count: 0\""), std::string::npos) << all["text"];

    // The filter is lower-cased before use, as the message shows: ZZZ comes back as zzz. The error
    // also lists the titles that do exist.
    auto no_window = call("gui_snapshot", {{"args", {{"pid", w.pid()}, {"window", "ZZZ"}}}});
    EXPECT_EQ(no_window.body(), "NOT_FOUND: no window of vekguisnap has \"zzz\" in its title. Windows: \"vekguisnap main\"");
    auto small = snapshot(w, {{"max_chars", 60}});
    EXPECT_EQ(small["truncated"], true);
    EXPECT_NE(small["text"].get<std::string>().find("\u2026 truncated (full size "), std::string::npos) << small["text"];
    // find returns npos, the largest possible value, when there is no newline, so this also fails
    // if the cut text has no second line.
    EXPECT_LE(small["text"].get<std::string>().find('\n'), 60u);
    std::string window_ref = ref_of(text, "window \"vekguisnap main\"");
    // A snapshot can start from a ref instead of the application. The window's own line then comes
    // first, and the cut text names the ref and an offset to go on from.
    auto scoped = snapshot(w, {{"ref", window_ref}, {"max_chars", 100}});
    std::string scoped_text = scoped["text"];
    EXPECT_EQ(scoped_text.rfind("window \"vekguisnap main\" #" + window_ref, 0), 0u) << scoped_text;
    EXPECT_NE(scoped_text.find("Continue with ref=" + window_ref + " offset="), std::string::npos) << scoped_text;
    // The lower-case query finds Remember, and controls that do not match are left out.
    auto matching = snapshot(w, {{"query", "remember"}});
    EXPECT_NE(matching["text"].get<std::string>().find("checkbox \"Remember\""), std::string::npos) << matching["text"];
    EXPECT_EQ(matching["text"].get<std::string>().find("Increment"), std::string::npos) << matching["text"];
}

TEST_F(GuiLive, PressReadsBackTheLabelsNewText) {
    TargetWindow w("vekguipress");
    auto text = snapshot(w)["text"].get<std::string>();
    std::string ref = ref_of(text, "button \"Increment\"");
    ASSERT_FALSE(ref.empty()) << text;
    // A ref is accepted with its # and echoed the way it was written; the next test passes it
    // bare.
    auto answer = ok("gui_act", {{"args", {{"ref", "#" + ref}, {"action", "press"}, {"verify", true}}}});
    EXPECT_EQ(answer.get<std::string>().rfind("press #" + ref + " \"Increment\" done", 0), 0u) << answer;
    EXPECT_NE(answer.get<std::string>().find("; screen changed"), std::string::npos) << answer;
    // Allows the label up to 3 seconds to change instead of relying on one read. The text matches
    // without regard to case, while the returned line keeps the label's own spelling.
    auto wait = ok("gui_wait_for", {{"args", {{"pid", w.pid()}, {"text", "count: 1"}, {"timeout_ms", 3000}}}});
    EXPECT_EQ(wait["met"], true) << wait;
    EXPECT_EQ(wait["line"].get<std::string>().rfind("statictext \"Count: 1\" @", 0), 0u) << wait;
    // Action names, unlike searched text, are case-sensitive.
    auto unknown = call("gui_act", {{"args", {{"ref", ref}, {"action", "Press"}}}});
    EXPECT_EQ(unknown.body().rfind("INVALID_ARGUMENT: unknown action Press. Available: press/focus", 0), 0u) << unknown.body();
}

TEST_F(GuiLive, TextIsWrittenAndReadBack) {
    TargetWindow w("vekguitype");
    auto text = snapshot(w)["text"].get<std::string>();
    std::string ref = ref_of(text, "textfield \"Name\"");
    // Stops here, because an empty ref would make the later calls fail with a misleading error.
    ASSERT_FALSE(ref.empty()) << text;
    EXPECT_EQ(ok("gui_act", {{"args", {{"ref", ref}, {"action", "set_value"}, {"value", "hello"}}}}),
              "set_value " + ref + " \"Name\" done; read back ok");
    EXPECT_EQ(ok("gui_act", {{"args", {{"ref", ref}, {"action", "type_text"}, {"value", " world"}}}}),
              "type_text " + ref + " \"Name\" done; read back ok");
    auto after = snapshot(w)["text"].get<std::string>();
    // The entry keeps its ref although its value has changed since the first snapshot.
    EXPECT_NE(after.find("textfield \"Name\" #" + ref), std::string::npos) << after;
    // The insert lands at the caret, which setting the whole text left at the start.
    EXPECT_NE(after.find("=\" worldhello\""), std::string::npos) << after;
}

TEST_F(GuiLive, APasswordEntryStaysHidden) {
    TargetWindow w("vekguisecret");
    auto out = snapshot(w);
    std::string text = out["text"];
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_NE(text.find("password \"Secret\""), std::string::npos) << text;
    // The value shows as four bullets, while the text this test searches for has seven characters.
    EXPECT_NE(text.find("=\"\u2022\u2022\u2022\u2022\""), std::string::npos) << text;
    std::string ref = ref_of(text, "password \"Secret\"");
    auto described = ok("gui_describe", {{"args", {{"ref", ref}}}});
    EXPECT_EQ(described["secure"], true);
    // A wait that matched hidden text would let a caller confirm a guess, so it has to run into
    // its timeout.
    auto wait = ok("gui_wait_for", {{"args", {{"pid", w.pid()}, {"text", "hunter2"}, {"timeout_ms", 200}}}});
    EXPECT_EQ(wait["met"], false);
    auto typed = ok("gui_act", {{"args", {{"ref", ref}, {"action", "set_value"}, {"value", "x"}}}});
    // Writing to the entry works, but the answer says the read back is unavailable instead of
    // confirming the value.
    EXPECT_EQ(typed, "set_value " + ref + " \"Secret\" done; read back unavailable");
    // Searches the whole answer, since readouts and other fields could carry the value as well as
    // the text.
    EXPECT_EQ(out.dump().find("hunter2"), std::string::npos);
}

TEST_F(GuiLive, WaitsForTextAndForARefToGo) {
    TargetWindow w("vekguiwait");
    auto quick = ok("gui_wait_for", {{"args", {{"pid", w.pid()}, {"text", "INCREMENT"}}}});
    EXPECT_EQ(quick["met"], true);
    // Text that is already on screen must be found early, well before a timeout would matter.
    EXPECT_LT(quick["waited_ms"].get<int>(), 1000);
    auto never = ok("gui_wait_for", {{"args", {{"pid", w.pid()}, {"text", "nowhere"}, {"timeout_ms", 50}}}});
    EXPECT_EQ(never["met"], false);
    // The call asked for 50 ms but waits at least 200, so very short timeouts are raised.
    EXPECT_GE(never["waited_ms"].get<int>(), 200);
    // Text made only of blanks counts as no text.
    auto missing = call("gui_wait_for", {{"args", {{"text", "  "}}}});
    EXPECT_EQ(missing.body(), "INVALID_ARGUMENT: wait_for requires text (or ref with gone=true)");
    // A ref that is not known counts as gone, so the wait is met, and no pid is needed for it.
    auto gone = ok("gui_wait_for", {{"args", {{"ref", "e999999"}, {"gone", true}}}});
    EXPECT_EQ(gone["met"], true);
}

TEST_F(GuiLive, ThumbnailsAndScreenshots) {
    TargetWindow w("vekguishot");
    auto thumb = ok("gui_thumb", {{"args", {{"pid", w.pid()}}}});
    ASSERT_TRUE(thumb.is_string());
    auto jpeg = base64_decode(thumb.get<std::string>());
    ASSERT_TRUE(jpeg);
    // FF D8 are the two bytes that start every JPEG.
    EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
    auto shot = ok("gui_screenshot", {{"args", {{"pid", w.pid()}}}});
    EXPECT_EQ(shot["mime"], "image/jpeg");
    EXPECT_EQ(shot["window_found"], true);
    EXPECT_GE(shot["logical_width"].get<int>(), 640);
    auto next = ok("gui_screenshot", {{"args", Json::object()}});
    // Frame ids go up by one per screenshot, so no other screenshot may be taken between these two
    // calls.
    EXPECT_EQ(next["frame_id"].get<int>(), shot["frame_id"].get<int>() + 1);
    // Without a pid the picture covers the screen and starts at its origin, not at the window's.
    EXPECT_EQ(next["logical_x"], 0);
    // The four numbers are x, y, width and height. The width of 100 shows that the third is not a
    // right edge, which would give 100 - 10 = 90.
    auto region = ok("gui_screenshot", {{"args", {{"region", {10, 20, 100, 50}}}}});
    EXPECT_EQ(region["width"], 100);
    EXPECT_EQ(region["logical_y"], 20);
    std::string text = snapshot(w)["text"];
    std::string ref = ref_of(text, "button \"Increment\"");
    auto zoom = ok("gui_screenshot", {{"args", {{"region_ref", ref}}}});
    // Only a lower bound, since the size of a button depends on theme and font.
    EXPECT_GT(zoom["width"].get<int>(), 24);
    // With a pid the region has to fit inside that window, and an oversized one is refused, not
    // clipped.
    auto outside = call("gui_screenshot", {{"args", {{"pid", w.pid()}, {"region", {0, 0, 2000, 2000}}}}});
    EXPECT_EQ(outside.body().rfind("INVALID_ARGUMENT: region 0,0 2000\u00D72000 is not inside the window of", 0), 0u)
        << outside.body();
}

TEST_F(GuiLive, InputClicksARefAndTypes) {
    TargetWindow w("vekguiinput");
    std::string text = snapshot(w)["text"];
    std::string button = ref_of(text, "button \"Increment\"");
    std::string entry = ref_of(text, "textfield \"Name\"");
    // Real pointer input, unlike gui_act, so it depends on the window being where the click lands.
    auto click = ok("gui_input", {{"args", {{"action", "click"}, {"ref", button}, {"pid", w.pid()}}}});
    EXPECT_EQ(click["changed"], true) << click;
    auto wait = ok("gui_wait_for", {{"args", {{"pid", w.pid()}, {"text", "Count: 1"}, {"timeout_ms", 15000}}}});
    EXPECT_EQ(wait["met"], true);
    // This click has to come before the typing: the type action names no ref, so its keys go to
    // whatever has the focus.
    ok("gui_input", {{"args", {{"action", "click"}, {"ref", entry}, {"verify", false}}}});
    auto typed = ok("gui_input", {{"args", {{"action", "type"}, {"text", "Zoe 1!"}}}});
    // The space and the exclamation mark count too: Z, o, e, space, 1 and ! make 6.
    EXPECT_EQ(typed["message"], "typed 6 characters");
    auto check = ok("gui_wait_for", {{"args", {{"pid", w.pid()}, {"text", "zoe 1!"}, {"timeout_ms", 15000}}}});
    EXPECT_EQ(check["met"], true) << check;
    // A duration of zero is valid and is reported as such.
    auto waited = ok("gui_input", {{"args", {{"action", "wait"}, {"duration_ms", 0}}}});
    EXPECT_EQ(waited["message"], "waited 0ms");
    // A capital letter is refused as a key, although the type action above accepted the Z of Zoe.
    auto upper = call("gui_input", {{"args", {{"action", "key"}, {"text", "A"}}}});
    EXPECT_TRUE(upper.is_error());
    // There is neither a ref nor a position here, and scroll does not fall back to a default
    // place.
    auto place = call("gui_input", {{"args", {{"action", "scroll"}}}});
    EXPECT_EQ(place.body().rfind("INVALID_ARGUMENT: scroll needs a place", 0), 0u) << place.body();
}

TEST_F(GuiLive, RefsSurviveARerender) {
    TargetWindow w("vekguirefs");
    std::string before = snapshot(w)["text"];
    std::string increment = ref_of(before, "button \"Increment\"");
    std::string adder = ref_of(before, "button \"Add button\"");
    ok("gui_act", {{"args", {{"ref", adder}, {"action", "press"}}}});
    // Gives the toolkit time to add the new button before the second snapshot reads the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string after = snapshot(w)["text"];
    // A control that is still there keeps its ref when the window around it changes, so refs from
    // an earlier snapshot stay usable.
    EXPECT_EQ(ref_of(after, "button \"Increment\""), increment) << after;
    std::string added = ref_of(after, "button \"Added 1\"");
    ASSERT_FALSE(added.empty()) << after;
    // New controls get higher numbers. The leading e is dropped to compare them as integers,
    // because as text e10 would sort before e9.
    EXPECT_GT(std::stoi(added.substr(1)), std::stoi(increment.substr(1)));
    // Blanks and a # before the ref are tolerated.
    auto described = ok("gui_describe", {{"args", {{"ref", " #" + increment}, {"live", true}}}});
    EXPECT_EQ(described["role"], "Button");
    EXPECT_EQ(described["name"], "Increment");
    EXPECT_EQ(described["pid"], w.pid());
    auto missing = call("gui_act", {{"args", {{"ref", "e999999"}, {"action", "press"}}}});
    EXPECT_EQ(missing.body(),
              "NOT_FOUND: e999999 not found: no snapshot has been taken, or the last snapshot was replaced by a newer one. "
              "Call snapshot first.");
}

TEST_F(GuiLive, ApplicationsAreFoundByNameAndListed) {
    // The extra argument is passed on to the target script, which the window counts further down
    // depend on.
    TargetWindow w("vekguilookup-alpha", {"--second-window"});
    auto exact = find_application(std::string("vekguilookup-alpha"), std::nullopt);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->pid, w.pid());
    // Part of a name is enough and case does not matter, so no other running application may share
    // this beginning.
    auto prefix = find_application(std::string("VEKGUILOOKUP"), std::nullopt);
    ASSERT_TRUE(prefix) << prefix.error();
    EXPECT_EQ(prefix->pid, w.pid());
    auto missing = find_application(std::string("no-such-app"), std::nullopt);
    ASSERT_FALSE(missing);
    // Only the start is compared, because the rest lists whatever is running at the time.
    EXPECT_EQ(missing.error().rfind("NOT_FOUND: application \"no-such-app\" not found. Currently running: ", 0), 0u);
    EXPECT_NE(missing.error().find("vekguilookup-alpha"), std::string::npos);
    auto apps = ok("gui_apps", Json::object());
    bool listed = false;
    // Other applications may be listed too, the window manager or an earlier target among them, so
    // the test looks for the pid and not for an exact list.
    for (const auto& app : apps) listed = listed || app["pid"] == w.pid();
    EXPECT_TRUE(listed) << apps;
    // Two windows, no query: the active one is walked, the other stands on one line.
    auto two = snapshot(w);
    EXPECT_EQ(two["windows"], 2);
    EXPECT_EQ(two["other_windows"], 1);
    EXPECT_NE(two["text"].get<std::string>().find("(not expanded; snapshot with window="), std::string::npos) << two["text"];
    auto probe = ok("gui_probe", Json::object());
    EXPECT_EQ(probe["available"], true);
    EXPECT_EQ(probe["note"], "Ready");
    auto activated = ok("gui_activate", {{"pid", w.pid()}});
    EXPECT_EQ(activated["name"], "vekguilookup-alpha");
    // Here the list is empty, and the command still succeeds instead of reporting an error.
    EXPECT_EQ(ok("gui_installed_apps", Json::object()), Json::array());
    // Even an empty name gets the platform answer and not an argument error.
    EXPECT_EQ(call("gui_launch", {{"app", ""}}).body(),
              "NOT_SUPPORTED: launching applications from the agent is not supported on this platform yet; ask the user to open it");
}

}  // namespace
}  // namespace vek::gui
