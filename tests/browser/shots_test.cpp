// Screenshots, points, saved pictures and screencast frames against a real headless Chromium.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "browser/browser_test_support.h"
#include "browser/page_report.h"

namespace vek::browser {
namespace {

using test_support::BrowserSuite;

// A page of incompressible pixels, 1280 x 20000: its full-page PNG is far above 16 MiB.
constexpr const char* kNoisePage = R"HTML(<!doctype html><body style="margin:0">
<script>
for (let i = 0; i < 10; i++) {
  const c = document.createElement('canvas'); c.width = 1280; c.height = 2000; c.style.display = 'block';
  const g = c.getContext('2d'); const img = g.createImageData(1280, 2000); const d = new Uint32Array(img.data.buffer);
  for (let p = 0; p < d.length; p++) d[p] = (Math.random() * 0x1000000) | 0xff000000;
  g.putImageData(img, 0, 0); document.body.appendChild(c);
}
</script></body>)HTML";

// The tall spacer makes a full-page shot shrink. Alpha covers x 100 to 300 and Beta x 400 to 600,
// both at y 100 to 160, and the points used in the tests are chosen against these boxes.
constexpr const char* kButtonsPage = R"HTML(<!doctype html><body style="margin:0"><div style="height:5000px"></div>
<button id="a" style="position:absolute;left:100px;top:100px;width:200px;height:60px">Alpha</button>
<button id="b" style="position:absolute;left:400px;top:100px;width:200px;height:60px">Beta</button>
</body>)HTML";

unsigned mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The mask keeps the permission bits. The struct starts zeroed, so a failed stat gives 0,
    // which equals neither of the modes expected below.
    return st.st_mode & 0777;
}

class Shots : public BrowserSuite {};

TEST_F(Shots, AFullPageShotOfALongNoisyPageArrivesAndKeepsTheSession) {
    open_page("/noise", kNoisePage);
    Json shot = ok("browser_screenshot", Json{{"args", {{"full_page", true}}}});
    ASSERT_TRUE(shot.is_object());
    EXPECT_EQ(shot["mime"], "image/jpeg");
    EXPECT_GT(shot["height"].get<int>(), shot["width"].get<int>());
    // 786432 base64 characters carry at most 589824 bytes of picture, so the shot must have been
    // compressed or shrunk to fit.
    EXPECT_LE(shot["base64"].get<std::string>().size(), 786432u);
    // The large capture must not cost the connection; the script run afterwards shows that it
    // still carries commands.
    EXPECT_TRUE(session_->connected());
    EXPECT_EQ(page("'still here'"), "still here");
}

TEST_F(Shots, LabelsAreDrawnOnlyForTheCaptureAndAPointFindsTheElement) {
    open_page("/buttons", "<!doctype html><body style='margin:0'><button id='a' style='position:absolute;left:100px;"
                          "top:100px;width:200px;height:60px'>Alpha</button></body>");
    Json shot = ok("browser_screenshot", Json{{"args", {{"labels", true}}}});
    EXPECT_EQ(shot["mime"], "image/jpeg");
    // "null" means the labels were set up and then taken away again; had they never been drawn,
    // the text would be "undefined".
    EXPECT_EQ(page("String(window.__vaLabels)"), "null");
    // (200, 130) is the middle of the button: 100 + 200 / 2 and 100 + 60 / 2.
    Json point = ok("browser_point", Json{{"args", {{"x", 200}, {"y", 130}}}});
    EXPECT_EQ(point["target"], "button \"Alpha\"");
    EXPECT_EQ(point["outside"], false);
    std::string ref = point["ref"];
    ASSERT_FALSE(ref.empty());
    // The reference came from the point lookup, with no snapshot taken, and still works for an
    // action.
    ok("browser_act", Json{{"args", {{"action", "scroll_into_view"}, {"ref", ref}}}});
    // An x of 5000 lies beyond the viewport, so the answer flags it as outside.
    Json outside = ok("browser_point", Json{{"args", {{"x", 5000}, {"y", 10}}}});
    EXPECT_EQ(outside["outside"], true);
}

TEST_F(Shots, ThePointScaleBelongsToTheSessionThatTookTheShot) {
    std::string tab = open_page("/wide", kButtonsPage);
    Json shot = ok("browser_screenshot", Json{{"args", {{"full_page", true}}}});
    // The script's answer arrives as text, hence the conversion. The page width is the larger of
    // the scroll width and the window width.
    double css_width = std::stod(page("String(Math.max(document.documentElement.scrollWidth, innerWidth))").get<std::string>());
    // This is the number of CSS pixels per pixel of the shot.
    double scale = css_width / shot["width"].get<double>();
    ASSERT_GT(scale, 1.5) << "the shot is shrunk, so its pixels are not CSS pixels";
    // Points are given in pixels of the last shot. At a scale of 2, (450, 130) is sent as (225,
    // 65) and the command multiplies it back onto Beta; taken unscaled it would lie above both
    // buttons.
    Json same = ok("browser_point", Json{{"args", {{"x", 450 / scale}, {"y", 130 / scale}, {"tab", tab}}}});
    EXPECT_EQ(same["target"], "button \"Beta\"") << same << " scale " << scale;
    // Same browser, same tab id, new connection: the old shot's scale must not apply.
    auto other = cdp_ws_connect(chromium_->ws_url(), {.port = chromium_->port()});
    ASSERT_TRUE(other.ok()) << other.error();
    install_browser_session(*other);
    // At scale 1 this point is inside Alpha. Multiplied by a leftover scale of 2 it would be (500,
    // 260), below both buttons.
    Json point = ok("browser_point", Json{{"args", {{"x", 250}, {"y", 130}, {"tab", tab}}}});
    EXPECT_EQ(point["target"], "button \"Alpha\"") << point;
    EXPECT_EQ(point["x"], 250);
    (*other)->stop();
    // The suite's own session goes back in, since the one installed above has been stopped and
    // later tests use the installed one.
    install_browser_session(session_);
}

TEST_F(Shots, SavedPicturesArePrivateToTheUser) {
    auto folder = std::filesystem::temp_directory_path() / ("vek-shots-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The folder starts out open to others, so finding 0700 later shows that saving a picture
    // tightens a folder that already exists.
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    record_browser_shots_dir(folder.string());
    // The folder can be recorded only once per process, so this test depends on no other test
    // having set it earlier.
    ASSERT_EQ(browser_shots_dir(), folder.string()) << "another test recorded the folder first";
    open_page("/buttons", kButtonsPage);
    // A click by coordinates needs no reference. The point is inside Alpha, and the answer's shot
    // is the path of the saved picture.
    Json clicked = ok("browser_act", Json{{"args", {{"action", "click"}, {"x", 150}, {"y", 120}}}});
    EXPECT_EQ(clicked["message"], "clicked at (150, 120)");
    ASSERT_TRUE(clicked["shot"].is_string()) << clicked;
    std::string path = clicked["shot"];
    EXPECT_EQ(mode_of(folder.string()), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    std::filesystem::remove_all(folder);
}

TEST_F(Shots, FramesComeFromTheScreencastOrAStill) {
    open_page("/buttons", kButtonsPage);
    // The first call gets the frames going and its answer is ignored; the loop then polls for up
    // to 60 times 100 ms.
    ok("browser_frame", Json::object());
    Json frame;
    for (int i = 0; i < 60 && !frame.is_object(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        frame = ok("browser_frame", Json::object());
    }
    ASSERT_TRUE(frame.is_object());
    EXPECT_GT(frame["width"].get<int>(), 0);
    // Passing the last sequence number asks only for something newer: the answer is null, or a
    // frame with a higher number.
    EXPECT_TRUE(ok("browser_frame", Json{{"since", frame["seq"]}}).is_null() ||
                ok("browser_frame", Json{{"since", frame["seq"]}})["seq"].get<std::uint64_t>() > frame["seq"].get<std::uint64_t>());
}

TEST_F(Shots, PollingFramesOfTheUsersBrowserNeverOpensATab) {
    // The attached flag marks this connection as one to a browser the user runs, where the agent
    // has no tab of its own yet.
    auto attached = cdp_ws_connect(chromium_->ws_url(), {.port = chromium_->port(), .attached = true});
    ASSERT_TRUE(attached.ok()) << attached.error();
    install_browser_session(*attached);
    auto before = cdp_get_targets(**attached);
    ASSERT_TRUE(before.ok());
    // With no agent tab there is nothing to show, so each poll answers null; the target counts
    // taken before and after catch a tab opened as a side effect.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ok("browser_frame", Json::object()).is_null());
    auto after = cdp_get_targets(**attached);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->size(), before->size());
    (*attached)->stop();
    install_browser_session(session_);
}

TEST_F(Shots, BeforeUnloadInATabTheUserHandedOverIsDismissed) {
    auto attached = cdp_ws_connect(chromium_->ws_url(), {.port = chromium_->port(), .attached = true});
    ASSERT_TRUE(attached.ok()) << attached.error();
    // The calls below go straight to this session and it is never installed, so the suite's
    // session needs no restoring at the end.
    BrowserSession& user = **attached;
    server_->route("/draft", [](const testing::FixtureRequest&) {
        return testing::FixtureResponse::text(200,
            "<!doctype html><body><textarea id=t></textarea><script>addEventListener('beforeunload', e => {"
            " e.preventDefault(); e.returnValue = ''; });</script></body>", "text/html");
    });
    // A tab the user opened: created outside the agent's own tab path.
    auto created = user.call("Target.createTarget", Json{{"url", server_->url("/draft")}});
    ASSERT_TRUE(created.ok()) << created.error();
    std::string target = (*created)["targetId"];
    auto sid = cdp_attach_target(user, target);
    ASSERT_TRUE(sid.ok()) << sid.error();
    // Bounds wide enough for a loaded machine: the loops end as soon as the page gets there.
    for (int i = 0; i < 600; ++i) {
        auto state = user.call("Runtime.evaluate", Json{{"expression", "document.readyState"}, {"returnByValue", true}}, *sid);
        if (state.ok() && (*state)["result"].value("value", "") == "complete") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The page only asks when the user has interacted with it: click until the page knows it
    // was (a click can land before the first layout on a loaded machine).
    for (int i = 0; i < 100; ++i) {
        // A press and a release together make one click, aimed at the text area near the top left
        // corner.
        for (const char* type : {"mousePressed", "mouseReleased"}) {
            (void)user.call("Input.dispatchMouseEvent", Json{{"type", type}, {"x", 20}, {"y", 20}, {"button", "left"}, {"clickCount", 1}}, *sid);
        }
        auto active = user.call("Runtime.evaluate", Json{{"expression", "navigator.userActivation.hasBeenActive"}, {"returnByValue", true}}, *sid);
        if (active.ok() && (*active)["result"].value("value", false)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // send does not wait for an answer, which the beforeunload question could hold up.
    user.send("Page.navigate", Json{{"url", "about:blank"}}, *sid);
    bool dialog = false;
    // The wait lasts up to 600 times 50 ms, about 30 seconds, and the whole log is scanned each
    // time.
    for (int i = 0; i < 600 && !dialog; ++i) {
        for (const auto& line : user.console_log.get().lines) dialog = dialog || line.find("[dialog] beforeunload") != std::string::npos;
        if (!dialog) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(dialog);
    EXPECT_NE(user.console_log.get().lines.back().find("was dismissed automatically"), std::string::npos)
        << user.console_log.get().lines.back();
    // If the navigation were going ahead after all, this pause gives it time to show before the
    // address is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto href = user.call("Runtime.evaluate", Json{{"expression", "location.pathname"}, {"returnByValue", true}}, *sid);
    ASSERT_TRUE(href.ok()) << href.error();
    // Dismissing the question means staying: the draft is still loaded. On about:blank the path
    // would read "blank".
    EXPECT_EQ((*href)["result"]["value"], "/draft");
    (void)user.call("Target.closeTarget", Json{{"targetId", target}});
    user.stop();
}

}  // namespace
}  // namespace vek::browser
