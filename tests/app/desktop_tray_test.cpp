// The tray menu as data: setup's menu, the interface's model and labels, the boards submenu,
// the attention icon and what clicks do.
#include <gtest/gtest.h>

#include <cmath>

#include "app/command_registry.h"
#include "app/desktop/desktop_shell.h"
#include "app/desktop/tray.h"
#include "app/desktop/tray_actions.h"
#include "app/desktop/tray_icon.h"
#include "support/calls.h"

using namespace vek;

namespace {

// Tests the tray as plain data: commands or direct calls change an app::Tray, and snapshot returns
// the menu, tooltip and attention state to compare. The JSON builders give complete, valid input
// that a test then alters or cuts. TrayFixture installs a fresh tray with this counting view, so a
// test can also see that a refused command left the view alone. Clicks and the icon need no tray,
// being functions from an id to an effect and from an image to two images.
class CountingView : public app::TrayView {
public:
    void tray_changed() override { ++changes; }
    int changes = 0;
};

// Holds the required fields and leaves out notices, attention and boards, so a test that sends it
// unchanged also checks the defaults for those three.
Json model_json() {
    return {{"tooltip", "Vek Agent · 2 sessions running"},
            {"runs", {{"text", "Stop 2 running sessions"}, {"enabled", true}}},
            {"tasks", {{"text", "Scheduled tasks: no active tasks"}, {"enabled", true}}},
            {"remote", {{"text", "Allow remote control · Online"}, {"enabled", true}, {"checked", true}}},
            {"update", {{"text", "Check for updates…"}, {"enabled", true}}}};
}

// Each text is a different letter, so a label that lands on the wrong item is noticed. Two keys
// differ from their items: runsIdle goes to runs and noticesPlaceholder to notices.
Json labels_json() {
    return {{"show", "S"},   {"newChat", "N"},  {"runsIdle", "R"}, {"tasks", "T"}, {"remote", "M"},
            {"autostart", "A"}, {"update", "U"}, {"settings", "E"}, {"quit", "Q"}, {"noticesPlaceholder", "P"}};
}

Json boards(std::vector<std::tuple<std::string, std::string, bool>> items) {
    Json list = Json::array();
    for (auto& [id, text, enabled] : items) list.push_back({{"id", id}, {"text", text}, {"enabled", enabled}});
    return {{"text", "Boards"}, {"items", list}};
}

// Searches the top level only, not the children of a submenu. The pointer leads into the given
// snapshot, so it is valid only as long as that snapshot lives, and it is null for an id that is
// not in the menu.
const app::MenuEntry* entry(const app::TraySnapshot& s, std::string_view id) {
    for (const auto& e : s.menu) {
        if (e.id == id) return &e;
    }
    return nullptr;
}

// Turns separators into dashes, so that one comparison covers both the order of the items and the
// gaps between them.
std::vector<std::string> ids(const app::TraySnapshot& s) {
    std::vector<std::string> out;
    for (const auto& e : s.menu) out.push_back(e.kind == app::EntryKind::Separator ? "-" : e.id);
    return out;
}

// A surface whose tray commands reach a fresh tray.
struct TrayFixture : ::testing::Test {
    void SetUp() override {
        tray = std::make_shared<app::Tray>(false);
        view = std::make_shared<CountingView>();
        // The view is attached before the tray is installed, so it can count a change made by the
        // very first command.
        tray->set_view(view);
        app::install_tray(tray);
    }
    // The installed tray is process-wide; without this, the next test's commands could still reach
    // it.
    void TearDown() override { app::install_tray(nullptr); }
    ipc::Answer call(const std::string& name, Json args) { return surface->invoke_blocking(test::make_call(name, std::move(args))); }
    ipc::Answer sync(Json model) { return call("tray_sync", {{"model", std::move(model)}}); }

    // Built with the fixture, before SetUp installs the tray, so the commands have to look the
    // tray up when they are called.
    std::unique_ptr<CommandSurface> surface = make_command_surface();
    std::shared_ptr<app::Tray> tray;
    std::shared_ptr<CountingView> view;
};

}  // namespace

TEST(Tray, SetupMenuInItsOrderWithDefaults) {
    // True ticks the autostart item; the other tests start their trays with false.
    app::Tray tray(true);
    auto s = tray.snapshot();
    EXPECT_EQ(ids(s), (std::vector<std::string>{"show", "new-chat", "-", "runs", "tasks", "remote", "autostart", "notices",
                                                "-", "update", "settings", "-", "quit"}));
    EXPECT_EQ(s.tooltip, "Vek Agent");
    EXPECT_FALSE(s.attention);
    EXPECT_EQ(entry(s, "update")->text, "Check for updates\u2026");
    EXPECT_EQ(entry(s, "settings")->text, "Settings\u2026");
    EXPECT_FALSE(entry(s, "runs")->enabled);
    EXPECT_FALSE(entry(s, "remote")->enabled);
    EXPECT_TRUE(entry(s, "autostart")->checked);
    EXPECT_EQ(entry(s, "autostart")->kind, app::EntryKind::Check);
}

TEST_F(TrayFixture, AModelSetsTextsStatesTooltipAndDefaults) {
    ASSERT_EQ(sync(model_json()).body(), "null");
    auto s = tray->snapshot();
    EXPECT_EQ(s.tooltip, "Vek Agent · 2 sessions running");
    EXPECT_EQ(entry(s, "runs")->text, "Stop 2 running sessions");
    EXPECT_TRUE(entry(s, "runs")->enabled);
    EXPECT_TRUE(entry(s, "remote")->checked);
    // Without `notices` the default shows, disabled; without `attention` the plain icon.
    EXPECT_EQ(entry(s, "notices")->text, "No unread notifications");
    EXPECT_FALSE(entry(s, "notices")->enabled);
    EXPECT_FALSE(s.attention);
}

// The three models each lack one required field, at the top, in a nested object and in a list
// item. The whole model must be decoded before anything is applied, or the valid parts would
// already show in the tray.
TEST_F(TrayFixture, DecodingErrorsChangeNothing) {
    Json model = model_json();
    model.erase("tooltip");
    auto answer = sync(model);
    EXPECT_EQ(answer.body(), "invalid args `model` for command `tray_sync`: missing field `tooltip`");
    model = model_json();
    model["remote"].erase("checked");
    EXPECT_EQ(sync(model).body(), "invalid args `model` for command `tray_sync`: missing field `checked`");
    model = model_json();
    model["boards"] = {{"text", "Boards"}, {"items", {{{"id", "x"}, {"text", "X"}}}}};
    EXPECT_EQ(sync(model).body(), "invalid args `model` for command `tray_sync`: missing field `enabled`");
    EXPECT_EQ(tray->snapshot().tooltip, "Vek Agent");
    EXPECT_FALSE(tray->model_applied());
    // A refused model must not even cause a redraw with the old content.
    EXPECT_EQ(view->changes, 0);
}

TEST_F(TrayFixture, BoardsSubmenuComesAndGoesAtItsPlace) {
    Json model = model_json();
    model["boards"] = boards({{"open:a", "● A · ok", true}, {"", "", false}, {"open:b", "▲ B · warn", true}});
    ASSERT_EQ(sync(model).body(), "null");
    auto s = tray->snapshot();
    // The 13 fixed entries and the submenu.
    ASSERT_EQ(s.menu.size(), 14u);
    const auto& sub = s.menu[app::kBoardsPosition];
    EXPECT_EQ(sub.id, "boards");
    EXPECT_EQ(sub.kind, app::EntryKind::Submenu);
    ASSERT_EQ(sub.children.size(), 3u);
    // Ids from the model get a board: prefix, by which a click on them is told apart from the
    // fixed items.
    EXPECT_EQ(sub.children[0].id, "board:open:a");
    EXPECT_EQ(sub.children[1].kind, app::EntryKind::Separator);
    EXPECT_EQ(sub.children[2].text, "▲ B · warn");
    // Index 7 is also the place of notices without boards, so the submenu goes in after it and
    // moves only the entries behind.
    EXPECT_EQ(entry(s, "notices"), &s.menu[7]);

    // Only one entry's enabled state differs: rebuilt.
    model["boards"] = boards({{"open:a", "● A · ok", false}, {"", "", false}, {"open:b", "▲ B · warn", true}});
    ASSERT_EQ(sync(model).body(), "null");
    // The text and ids are unchanged here, so a comparison that left out the enabled state would
    // keep the old submenu.
    EXPECT_FALSE(tray->snapshot().menu[app::kBoardsPosition].children[0].enabled);

    // Null removes the submenu; the same entries again put it back in the same place.
    Json without = model;
    without["boards"] = nullptr;
    ASSERT_EQ(sync(without).body(), "null");
    EXPECT_EQ(tray->snapshot().menu.size(), 13u);
    // The entries equal the last ones shown, but the submenu was removed in between. Remembering
    // them past the removal would wrongly make this sync look like no change.
    ASSERT_EQ(sync(model).body(), "null");
    EXPECT_EQ(tray->snapshot().menu[app::kBoardsPosition].id, "boards");
    // No entries is no submenu.
    without["boards"] = boards({});
    ASSERT_EQ(sync(without).body(), "null");
    EXPECT_EQ(tray->snapshot().menu.size(), 13u);
}

TEST(Tray, BoardFingerprint) {
    EXPECT_EQ(app::board_fingerprint(std::nullopt), std::nullopt);
    EXPECT_EQ(app::board_fingerprint(app::TrayBoards{"Boards", {}}), std::nullopt);
    app::TrayBoards b{"Boards", {{"open:a", "A", true}, {"", "", false}}};
    // Each entry adds 0x1f, its id, 0x1e, its text and then 1 or 0 for enabled, so the first gives
    // open:a, A and 1 between its marks. The submenu's own title is not part of it. The literal is
    // split because a hex escape takes in all hex digits that follow, and A1 or 0 would become
    // part of 0x1e.
    EXPECT_EQ(app::board_fingerprint(b), std::string("\x1fopen:a\x1e" "A1\x1f\x1e" "0"));
}

TEST_F(TrayFixture, AttentionFollowsTheModel) {
    Json model = model_json();
    model["attention"] = true;
    ASSERT_EQ(sync(model).body(), "null");
    EXPECT_TRUE(tray->snapshot().attention);
    // A model is the full state and not a patch: leaving attention out switches it off again.
    model.erase("attention");
    ASSERT_EQ(sync(model).body(), "null");
    EXPECT_FALSE(tray->snapshot().attention);
}

// Before a model, the labels fill all ten texts. After one, they change only show, new-chat,
// autostart, settings and quit; the model owns the others, so a change of labels does not
// overwrite a live text such as the number of running sessions.
TEST_F(TrayFixture, LabelsSetEveryTextUntilAModelArrives) {
    ASSERT_EQ(call("tray_set_labels", {{"labels", labels_json()}}).body(), "null");
    auto s = tray->snapshot();
    const std::pair<const char*, const char*> before[] = {{"show", "S"},   {"new-chat", "N"}, {"runs", "R"},
                                                          {"tasks", "T"},  {"remote", "M"},   {"autostart", "A"},
                                                          {"notices", "P"}, {"update", "U"},  {"settings", "E"},
                                                          {"quit", "Q"}};
    for (auto [id, text] : before) EXPECT_EQ(entry(s, id)->text, text) << id;

    ASSERT_EQ(sync(model_json()).body(), "null");
    Json other = labels_json();
    // value refers to the element inside other, so this changes the labels in place and makes the
    // second set differ from the first.
    for (auto& [key, value] : other.items()) value = "2" + value.get<std::string>();
    ASSERT_EQ(call("tray_set_labels", {{"labels", other}}).body(), "null");
    s = tray->snapshot();
    for (auto [id, text] : {std::pair{"show", "2S"}, {"new-chat", "2N"}, {"autostart", "2A"}, {"settings", "2E"}, {"quit", "2Q"}}) {
        EXPECT_EQ(entry(s, id)->text, text) << id;
    }
    EXPECT_EQ(entry(s, "runs")->text, "Stop 2 running sessions");
    EXPECT_EQ(entry(s, "notices")->text, "No unread notifications");
    Json missing = labels_json();
    missing.erase("quit");
    EXPECT_EQ(call("tray_set_labels", {{"labels", missing}}).body(),
              "invalid args `labels` for command `tray_set_labels`: missing field `quit`");
}

// The interface may send these whether or not there is a tray, so its absence is a normal answer
// and not an error.
TEST(Tray, CommandsWithoutATrayChangeNothing) {
    app::install_tray(nullptr);
    auto surface = make_command_surface();
    EXPECT_EQ(surface->invoke_blocking(test::make_call("tray_sync", {{"model", model_json()}})).body(), "null");
    EXPECT_EQ(surface->invoke_blocking(test::make_call("tray_set_labels", {{"labels", labels_json()}})).body(), "null");
    EXPECT_EQ(surface->invoke_blocking(test::make_call("tray_show_window", Json::object())).body(), "null");
}

// A click can show the window, pass an action to the interface, or both. Some ids are renamed on
// the way, such as runs to stop-runs and remote to toggle-remote. Board ids are passed on whole,
// further colons included: board:open: shows the window, board:run: does not. An unknown id has no
// effect.
TEST(Tray, ClicksShowTheWindowOrTellTheInterface) {
    struct Case {
        const char* id;
        bool show;
        std::optional<std::string> action;
    } cases[] = {
        {"show", true, std::nullopt},     {"new-chat", true, "new-chat"},  {"runs", false, "stop-runs"},
        {"tasks", true, "tasks"},         {"remote", false, "toggle-remote"}, {"notices", true, "notices"},
        {"update", false, "update"},      {"settings", true, "settings"},  {"board:open:ws::/x::b1", true, "board:open:ws::/x::b1"},
        {"board:run:k#a", false, "board:run:k#a"}, {"something", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto click = app::tray_click(c.id);
        EXPECT_EQ(click.show_window, c.show) << c.id;
        EXPECT_EQ(click.action, c.action) << c.id;
        EXPECT_FALSE(click.quit || click.toggle_autostart) << c.id;
    }
    // These two are marked by flags of their own; autostart in particular gives the interface no
    // action.
    EXPECT_TRUE(app::tray_click("quit").quit);
    EXPECT_TRUE(app::tray_click("autostart").toggle_autostart);
    EXPECT_FALSE(app::tray_click("autostart").action);
}

TEST(Tray, CheckItemsToggleOnClick) {
    app::Tray tray(false);
    tray.toggle_check("remote");
    EXPECT_TRUE(entry(tray.snapshot(), "remote")->checked);
    tray.toggle_check("show");  // not a check item
    EXPECT_FALSE(entry(tray.snapshot(), "show")->checked);
}

TEST(TrayIcon, TheAttentionDotSitsInTheTopRightCorner) {
    // Every pixel gets the same colour, with three different channel values, so a changed or
    // swapped channel is visible wherever the test looks.
    app::RgbaImage image{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = 10;
        image.pixels[i + 1] = 20;
        image.pixels[i + 2] = 200;
        image.pixels[i + 3] = 255;
    }
    auto icons = app::build_tray_icon(image);
    EXPECT_EQ(icons.plain.pixels, image.pixels);
    // Four bytes to a pixel, row by row: (26, 5) starts at byte (5 * 32 + 26) * 4 = 744.
    auto px = [&](int x, int y) { return &icons.attention.pixels[static_cast<std::size_t>((y * 32 + x) * 4)]; };
    // Radius 32 / 6 = 5.33 around (26.67, 5.33): the centre is the dot's red, fully opaque.
    EXPECT_EQ(px(26, 5)[0], 255);
    EXPECT_EQ(px(26, 5)[1], 59);
    EXPECT_EQ(px(26, 5)[2], 48);
    EXPECT_EQ(px(26, 5)[3], 255);
    // Outside the disc every byte is kept.
    for (auto [x, y] : {std::pair{0, 0}, {20, 5}, {26, 12}, {31, 31}, {15, 15}}) {
        EXPECT_EQ(std::vector<std::uint8_t>(px(x, y), px(x, y) + 4), std::vector<std::uint8_t>({10, 20, 200, 255}))
            << x << "," << y;
    }
    // The edge is blended, neither colour.
    auto edge = px(21, 5);
    EXPECT_GT(edge[0], 10);
    EXPECT_LT(edge[0], 255);
    // An image shorter than its size says is copied unchanged.
    app::RgbaImage short_image{32, 32, std::vector<std::uint8_t>(10, 7)};
    // 32x32 needs 4096 bytes and there are 10, so drawing the dot would reach past the end of the
    // data.
    EXPECT_EQ(app::build_tray_icon(short_image).attention.pixels, short_image.pixels);
}
