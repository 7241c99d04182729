// Where the main window appears at start, and the launch background colour.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/command_registry.h"
#include "app/desktop/launch_background.h"
#include "app/desktop/window_placement.h"
#include "support/calls.h"
#include "support/scoped_env.h"

using namespace vek;
using app::Placement;
using app::ScreenArea;

namespace {

// Checks where the main window goes at start, using plain functions and no real window: decide
// parses the text made by saved_json and places the window on displays made by screen. A placement
// carries a kind, a size and a reason, and the tests compare the reason word for word. The
// background tests send launch_background_set through a command surface and look at the file it
// leaves under HOME, so HOME is redirected or cleared before the command runs.
ScreenArea screen(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale = 1.0) {
    return {{x, y, w, h}, {x, y, w, h}, scale};
}

std::string saved_json(int w, int h, int x, int y, bool maximized = false) {
    Json doc = {{"main", {{"width", w}, {"height", h}, {"x", x}, {"y", y}, {"maximized", maximized}}}};
    return doc.dump();
}

Placement decide(const std::string& file, const std::vector<ScreenArea>& screens, std::size_t current = 0) {
    return app::decide_placement(app::parse_saved_main(file), screens, current);
}

}  // namespace

// The size is 80% of the width and 85% of the height in logical units, cut to whole numbers and
// then scaled back. 1920x1200 at 1.25 is 1536x960 logical, giving 1228.8 and 816; the width drops
// to 1228 and returns as 1535, not 1536. Height has a floor of 640, so 720 gives 612 and then 640,
// but the work area is the upper limit: 500 stays 500. A width of 350 is used in full, where 80%
// would be 280.
TEST(WindowPlacement, FirstLaunchSizeFollowsTheWorkAreaWithinItsBounds) {
    struct Case {
        std::uint32_t w, h;
        double scale;
        app::Size expected;
    } cases[] = {
        {1920, 1080, 1, {1536, 918}}, {1280, 720, 1, {1024, 640}},   {600, 500, 1, {480, 500}},
        {350, 500, 1, {350, 500}},    {1920, 1200, 1.25, {1535, 1020}}, {2560, 1440, 2, {2048, 1280}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::first_launch_size(screen(0, 0, c.w, c.h, c.scale)), c.expected) << c.w << "x" << c.h << " @" << c.scale;
    }
}

// Text that does not parse, a document with no main entry and a zero width or height all end
// alike: no error, just the default size, here 80% of 1920 and 85% of 1080.
TEST(WindowPlacement, UnusableSavedStatesAreAFirstLaunch) {
    const std::vector<ScreenArea> one = {screen(0, 0, 1920, 1080)};
    for (std::string file : {std::string(), std::string("not json"), std::string("[]"), std::string(R"({"other":{}})"),
                             saved_json(0, 700, 10, 10), saved_json(900, 0, 10, 10)}) {
        auto p = decide(file, one);
        EXPECT_EQ(p.kind, Placement::Kind::Place) << file;
        EXPECT_EQ(p.reason, "first launch") << file;
        EXPECT_EQ(p.size, (app::Size{1536, 918})) << file;
    }
}

TEST(WindowPlacement, SavedWindowsAreRestoredOnTheScreenHoldingTheirCentre) {
    const std::vector<ScreenArea> two = {screen(0, 0, 1920, 1080), screen(1920, 0, 1920, 1080)};
    // Top-left on the first screen, centre on the second.
    auto p = decide(saved_json(1000, 600, 1500, 100), two);
    EXPECT_EQ(p.kind, Placement::Kind::Restore);
    // 1500 + 1000 / 2 = 2000 is past x = 1920, where the second screen starts.
    EXPECT_EQ(p.screen, 1u);
    // Too large for its screen and not maximised: first-launch size on that screen.
    p = decide(saved_json(2500, 1500, 100, 0), two);
    // The centre (1350, 750) finds the first screen, but 2500 is wider than 1920, so the saved
    // size is given up.
    EXPECT_EQ(p.kind, Placement::Kind::Place);
    EXPECT_EQ(p.reason, "saved size does not fit its screen");
    EXPECT_EQ(p.size, (app::Size{1536, 918}));
    // Maximised and larger than the screen: restored.
    EXPECT_EQ(decide(saved_json(2500, 1500, 0, 0, true), two).kind, Placement::Kind::Restore);
}

TEST(WindowPlacement, SavedPositionsOffEveryScreenAreCentredOnTheCurrentOne) {
    const std::vector<ScreenArea> one = {screen(0, 0, 1920, 1080)};
    // A lost position does not cost the saved size as long as that fits the current screen:
    // 1000x700 is kept, while 3000 below is wider than 1920 and gives way to the default.
    auto p = decide(saved_json(1000, 700, 5000, 5000), one);
    EXPECT_EQ(p.kind, Placement::Kind::Place);
    EXPECT_EQ(p.reason, "saved position is off every screen");
    EXPECT_EQ(p.size, (app::Size{1000, 700}));
    p = decide(saved_json(3000, 700, 5000, 5000), one);
    EXPECT_EQ(p.reason, "saved position is off every screen and size does not fit");
    EXPECT_EQ(p.size, (app::Size{1536, 918}));
    // A centre exactly on the right edge is outside; a corner inside still finds the screen.
    const std::vector<ScreenArea> left_only = {screen(0, 0, 1000, 1000)};
    p = decide(saved_json(400, 400, 800, 100), left_only);  // centre (1000, 300)
    EXPECT_EQ(p.kind, Placement::Kind::Restore);
    p = decide(saved_json(400, 400, 1000, 100), left_only);  // every corner on or past the edge
    EXPECT_EQ(p.reason, "saved position is off every screen");
}

TEST(WindowPlacement, ScreenIndexAndTheCentredPositionLine) {
    std::vector<ScreenArea> two = {screen(0, 0, 1920, 1080), screen(1920, 0, 1280, 1024)};
    // The first rectangle is looked up if there is one, otherwise the second. A rectangle equal to
    // no screen's gives index 0, not an error.
    EXPECT_EQ(app::screen_index(two, app::Rect{1920, 0, 1280, 1024}, std::nullopt), 1u);
    EXPECT_EQ(app::screen_index(two, std::nullopt, app::Rect{1920, 0, 1280, 1024}), 1u);
    EXPECT_EQ(app::screen_index(two, app::Rect{7, 7, 7, 7}, std::nullopt), 0u);
    // Without screens there is nothing to measure against, so the window keeps its configured
    // place.
    EXPECT_EQ(app::decide_placement(std::nullopt, {}, 0).kind, Placement::Kind::LeaveAsConfigured);
    ScreenArea s{{0, 0, 1920, 1080}, {0, 32, 1920, 1048}, 1.25};
    // The third argument is added to the window's size before centring in the work area: x = (1920
    // - 1000 - 10) / 2 = 455 and y = 32 + (1048 - 700 - 30) / 2 = 191, where 32 is the top of the
    // work area.
    auto at = app::centred_position(s, {1000, 700}, {10, 30});
    EXPECT_EQ(at, (std::pair<std::int32_t, std::int32_t>{455, 191}));
    EXPECT_EQ(app::placement_line({1000, 700}, at, 0, s, "first launch"),
              "[vek-agent] main window placed 1000x700 at (455,191) on screen 0 (work 1920x1048 @1.25) (first launch)");
    // A work area without width is unusable, so the first rectangle takes its place.
    EXPECT_EQ(app::usable_work_area({0, 0, 10, 10}, {0, 0, 0, 5}).width, 10u);
}

TEST(LaunchBackground, ColoursAreSixHexDigitsAfterAHash) {
    EXPECT_EQ(app::parse_hex_color("  #A0b1C2 \n"), (app::Rgb{0xa0, 0xb1, 0xc2}));
    // Space is trimmed only at the ends; one after the hash is refused, like a wrong number of
    // digits.
    for (const char* bad : {"#abc", "a0b1c2", "#a0b1cg", "#a0b1c2d", "", "# a0b1c2"}) {
        EXPECT_FALSE(app::parse_hex_color(bad)) << bad;
    }
}

TEST(LaunchBackground, TheCommandStoresTheColourTrimmedAndLowerCaseOnce) {
    char tmpl[] = "/tmp/vek-launch-bg-XXXXXX";
    std::string home = ::mkdtemp(tmpl);
    test::ScopedEnv env("HOME", home);
    auto surface = make_command_surface();
    auto call = [&](Json color) {
        return surface->invoke_blocking(test::make_call("launch_background_set", {{"color", color}}));
    };
    auto answer = call("  #1E1F22 ");
    ASSERT_EQ(answer.kind(), ipc::Answer::Kind::Json) << answer.body();
    EXPECT_EQ(answer.body(), "null");
    std::string path = home + "/.vek-agent/launch-background";
    // This stream stays open to the end of the test, so the first file's inode cannot be freed and
    // given to a new file. That keeps the inode comparison below meaningful.
    std::ifstream in(path);
    std::string stored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(stored, "#1e1f22");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // This is the colour already on disk. The command must still succeed, but a replaced file
    // would show up as a new inode number.
    EXPECT_EQ(call("#1e1f22").body(), "null");
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "the same colour was written again";
    for (const char* bad : {"#fff", "1e1f22", "#1e1f2z"}) {
        auto refused = call(bad);
        EXPECT_EQ(refused.kind(), ipc::Answer::Kind::Error);
        EXPECT_EQ(refused.body(), std::string("invalid color: ") + bad);
    }
    std::filesystem::remove_all(home);
}

TEST(LaunchBackground, NoHomeDirectory) {
    // Both variables that can name a home folder are cleared. The colour is valid, so the error is
    // about the folder and not about the argument.
    test::ScopedEnv home("HOME", std::nullopt);
    test::ScopedEnv profile("USERPROFILE", std::nullopt);
    auto answer = make_command_surface()->invoke_blocking(test::make_call("launch_background_set", {{"color", "#000000"}}));
    EXPECT_EQ(answer.body(), "app data dir unavailable");
}
