// The parts of desktop automation that need no desktop: the role table, line formatting and
// text clean-up, application-name matching, element keys, folding and key chords.
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include "gui/app_lookup.h"
#include "gui/gui_commands.h"
#include "gui/refs.h"
#include "gui/roles.h"
#include "gui/snapshot.h"
#include "gui/ui_text.h"

namespace vek::gui {
namespace {

// Several toolkit roles share one name, so the mapping loses detail: push and toggle buttons both
// become Button, an entry and a password field both TextField. Invalid, redundant and unlisted
// numbers all come out as Unknown.
TEST(GuiRoles, AtspiRolesMapOntoTheFortyNames) {
    struct Case {
        // A plain int, so that the table can also hold 9999, which is no AT-SPI enumerator.
        int atspi;
        std::string_view role;
    };
    const Case cases[] = {
        {ATSPI_ROLE_FRAME, "Window"},          {ATSPI_ROLE_PUSH_BUTTON, "Button"},
        {ATSPI_ROLE_TOGGLE_BUTTON, "Button"},  {ATSPI_ROLE_CHECK_BOX, "CheckBox"},
        {ATSPI_ROLE_RADIO_BUTTON, "RadioButton"}, {ATSPI_ROLE_ENTRY, "TextField"},
        {ATSPI_ROLE_PASSWORD_TEXT, "TextField"}, {ATSPI_ROLE_TEXT, "TextArea"},
        {ATSPI_ROLE_LABEL, "StaticText"},      {ATSPI_ROLE_COMBO_BOX, "ComboBox"},
        {ATSPI_ROLE_LIST_BOX, "List"},         {ATSPI_ROLE_LIST_ITEM, "ListItem"},
        {ATSPI_ROLE_MENU, "Menu"},             {ATSPI_ROLE_CHECK_MENU_ITEM, "MenuItem"},
        {ATSPI_ROLE_MENU_BAR, "MenuBar"},      {ATSPI_ROLE_PAGE_TAB, "Tab"},
        {ATSPI_ROLE_PAGE_TAB_LIST, "TabGroup"}, {ATSPI_ROLE_TREE_TABLE, "Table"},
        {ATSPI_ROLE_TABLE_ROW, "TableRow"},    {ATSPI_ROLE_TABLE_CELL, "TableCell"},
        {ATSPI_ROLE_TOOL_BAR, "Toolbar"},      {ATSPI_ROLE_SCROLL_BAR, "ScrollBar"},
        {ATSPI_ROLE_SLIDER, "Slider"},         {ATSPI_ROLE_ICON, "Image"},
        {ATSPI_ROLE_LINK, "Link"},             {ATSPI_ROLE_PANEL, "Group"},
        {ATSPI_ROLE_DIALOG, "Dialog"},         {ATSPI_ROLE_ALERT, "Alert"},
        {ATSPI_ROLE_PROGRESS_BAR, "ProgressBar"}, {ATSPI_ROLE_TREE_ITEM, "TreeItem"},
        {ATSPI_ROLE_DOCUMENT_WEB, "WebArea"},  {ATSPI_ROLE_HEADING, "Heading"},
        {ATSPI_ROLE_SEPARATOR, "Separator"},   {ATSPI_ROLE_SPLIT_PANE, "SplitGroup"},
        {ATSPI_ROLE_SPIN_BUTTON, "SpinButton"}, {ATSPI_ROLE_TOOL_TIP, "Tooltip"},
        {ATSPI_ROLE_STATUS_BAR, "Status"},     {ATSPI_ROLE_LANDMARK, "Navigation"},
        {ATSPI_ROLE_APPLICATION, "Application"}, {ATSPI_ROLE_INVALID, "Unknown"},
        {ATSPI_ROLE_REDUNDANT_OBJECT, "Unknown"}, {9999, "Unknown"},
    };
    // The number is printed on failure because the expected name does not identify a row: Unknown
    // alone appears three times.
    for (const auto& c : cases) EXPECT_EQ(role_display_name(role_from_atspi(c.atspi)), c.role) << c.atspi;
    // This has to be asked of the AT-SPI role. After mapping, a password field can no longer be
    // told from an ordinary entry.
    EXPECT_TRUE(is_atspi_password_role(ATSPI_ROLE_PASSWORD_TEXT));
    EXPECT_FALSE(is_atspi_password_role(ATSPI_ROLE_ENTRY));
}

TEST(GuiRoles, ToolkitActionsTakeTheAgentsNames) {
    EXPECT_EQ(agent_action_name("click"), "press");
    EXPECT_EQ(agent_action_name("activate"), "press");
    // A name without a translation passes through unchanged, spaces included, as toggle does
    // below.
    EXPECT_EQ(agent_action_name("expand or contract"), "expand or contract");
    EXPECT_EQ(agent_action_name("toggle"), "toggle");
}

// Builds a visible, enabled element, so that a test sets only the fields it is about. Without
// enabled, the formatted lines would carry the "(disabled)" mark. A missing name stays nullopt,
// which differs from an empty string.
GuiElement element(GuiRole role, std::optional<std::string> name = std::nullopt) {
    GuiElement e;
    e.role = role;
    e.name = std::move(name);
    e.visible = true;
    e.enabled = true;
    return e;
}

TEST(GuiText, SanitizeQuoteAndLabel) {
    // Each control character becomes a space of its own, so "\r\n" leaves two spaces and is not
    // collapsed into one.
    EXPECT_EQ(sanitize_ui_text("a\r\nb", 10), "a  b");
    EXPECT_EQ(sanitize_ui_text(std::string(120, 'x'), 120), std::string(120, 'x'));
    // The ellipsis comes on top of the limit: 130 characters are cut to 120 and then marked, while
    // exactly 120 above stay as they are.
    EXPECT_EQ(sanitize_ui_text(std::string(130, 'x'), 120), std::string(120, 'x') + "\u2026");
    // Inner double quotes turn into single ones, so the outer pair remains the only delimiter.
    EXPECT_EQ(quote_ui_text("say \"hi\""), "\"say 'hi'\"");
    // A name made of NS and a capital letter counts as a class name and is passed over, so the
    // label comes from the description, trimmed of its spaces.
    auto e = element(GuiRole::Button, "NSWindow");
    e.description = "  Real  ";
    EXPECT_EQ(gui_element_label(e), "Real");
    // The class-name rule needs a capital after NS: "NSbutton" and a bare "NS" are kept as labels,
    // while "_NSThing" is dropped in spite of its underscore and leaves no label.
    EXPECT_EQ(gui_element_label(element(GuiRole::Button, "NSbutton")), "NSbutton");
    EXPECT_EQ(gui_element_label(element(GuiRole::Button, "NS")), "NS");
    EXPECT_EQ(gui_element_label(element(GuiRole::Button, "_NSThing")), std::nullopt);
    // An unnamed element is labelled by the toolkit's id, never by its bus path.
    auto unnamed = element(GuiRole::Button);
    EXPECT_EQ(gui_element_label(unnamed), std::nullopt);
    unnamed.identifier = "save-button";
    EXPECT_EQ(gui_element_label(unnamed), "save-button");
}

TEST(GuiText, LinesShowValuesStatesAndHideSecrets) {
    auto field = element(GuiRole::TextField, "Notes");
    field.value = "a\r\nb\rc\n";
    field.focused = true;
    field.editable = true;
    field.bounds = Rect{10, 20, 100, 30};
    // The position is the centre of the bounds: 10 + 100/2 = 60 and 20 + 30/2 = 35. "\r\n", "\r"
    // and "\n" each count as one line break, and the final one adds no empty line, so the value
    // has 3 lines. Being editable adds no mark.
    EXPECT_EQ(format_gui_element_line(field, "Notes", std::string("e3"), std::nullopt, {}),
              "textfield \"Notes\" #e3 @60,35 =\"a\u23CFb\u23CFc\" [3 lines] [focused]");

    auto secret = element(GuiRole::TextField, "Secret");
    // The flag changes the leading word from textfield to password. The bullets are already in the
    // value handed to the formatter.
    secret.password = true;
    secret.value = "\u2022\u2022\u2022\u2022";
    EXPECT_EQ(format_gui_element_line(secret, "Secret", std::nullopt, std::nullopt, {}), "password \"Secret\" =\"\u2022\u2022\u2022\u2022\"");
    secret.value = "";
    // An empty value leaves out the whole ="..." part and does not print empty quotes.
    EXPECT_EQ(format_gui_element_line(secret, "Secret", std::nullopt, std::nullopt, {}), "password \"Secret\"");

    auto slider = element(GuiRole::Slider);
    slider.value = "3";
    slider.numeric_value = 3;
    slider.minimum = 0;
    slider.maximum = 10;
    // With a number and both limits present, value and range share one bracket, and the text value
    // is not written a second time.
    EXPECT_EQ(format_gui_element_line(slider, std::nullopt, std::nullopt, std::nullopt, {}), "slider [3 range:0-10]");

    auto off = element(GuiRole::Button, "Far");
    off.enabled = false;
    off.bounds = Rect{500, 500, 10, 10};
    // The clip covers 0 to 100 on both axes. The centre of the button above is 505,505, so
    // "[offscreen]" takes the place of its coordinates.
    GuiLineContext clip{Rect{0, 0, 100, 100}, false};
    EXPECT_EQ(format_gui_element_line(off, "Far", std::nullopt, std::nullopt, clip), "button \"Far\" [offscreen] (disabled)");
    auto edge = element(GuiRole::Button);
    edge.bounds = Rect{90, 40, 20, 20};  // centre exactly on the right edge
    // The centre is 90 + 20/2 = 100 and 40 + 20/2 = 50. The clip's right edge is also 100 and
    // counts as inside, so the coordinates are kept.
    EXPECT_EQ(format_gui_element_line(edge, std::nullopt, std::nullopt, std::nullopt, clip), "button @100,50");
}

TEST(GuiText, NumbersAndSummaries) {
    EXPECT_EQ(format_number(0.5), "0.5");
    EXPECT_EQ(format_number(100), "100");
    // Large numbers are written out in full, without an exponent.
    EXPECT_EQ(format_number(1e21), "1000000000000000000000");
    EXPECT_EQ(format_number(std::nan("")), "NaN");
    std::vector<std::string> texts = {"Save", "...", "used", std::string(60, 'a'), std::string(60, 'b'), "late"};
    // One flag for each text, matched by index, so both lists must have the same length and order.
    bool used[] = {false, false, true, false, false, false};
    auto summary = subtree_text_summary(texts, used, std::string("Save"));
    // "Save" repeats the label, "..." holds no words and "used" is flagged, so all three are
    // skipped. The two long texts with their separator make 60 + 3 + 60 = 123 characters, over the
    // limit of 100, so the end is cut and "late" cannot appear.
    EXPECT_EQ(summary, sanitize_ui_text(std::string(60, 'a') + " \u00B7 " + std::string(60, 'b'), 100));
}

TEST(GuiText, ScrollNotePrefersAMovableBar) {
    // Minimum and maximum are equal, so this bar cannot move. Its bounds are wider than tall,
    // which makes it horizontal.
    auto unused = element(GuiRole::ScrollBar);
    unused.numeric_value = 0;
    unused.minimum = 0;
    unused.maximum = 0;
    unused.bounds = Rect{0, 0, 100, 10};
    auto used = element(GuiRole::ScrollBar);
    used.numeric_value = 25;
    used.minimum = 0;
    used.maximum = 100;
    used.bounds = Rect{0, 0, 10, 100};
    // The bar that cannot move comes first in the list, so simply taking the first would give
    // "horizontal 0%". The other one stands at 25 of 0 to 100 and is taller than wide.
    EXPECT_EQ(scroll_position_note({unused, used}), "vertical 25%");
    // When there is no better bar the immovable one is still reported, and its empty range gives
    // 0% with no division by zero.
    EXPECT_EQ(scroll_position_note({unused}), "horizontal 0%");
    auto bare = element(GuiRole::ScrollBar);
    bare.numeric_value = 0.5;
    // Without limits the value is read as a fraction, 0.5 being 50%, and without bounds the bar
    // counts as vertical.
    EXPECT_EQ(scroll_position_note({bare}), "vertical 50%");
}

TEST(GuiAppLookup, ExactFirstThenAUniquePrefix) {
    std::vector<std::string> names = {"", "gedit", "Gnome Terminal", "gnome-calculator", "Firefox"};
    // The result is an index into the list as passed in, so the empty name at 0 still takes up a
    // place. Letter case is ignored.
    EXPECT_EQ(match_application_name(names, "firefox"), 4u);
    EXPECT_EQ(match_application_name(names, "GEDIT"), 1u);
    EXPECT_EQ(match_application_name(names, "ged"), 1u);
    EXPECT_EQ(match_application_name(names, "gnome"), std::nullopt);  // two begin with it
    EXPECT_EQ(match_application_name(names, "fire fox"), std::nullopt);
    // An unnamed application is no prefix of every query.
    EXPECT_EQ(match_application_name({"", "x"}, "anything"), std::nullopt);
    // The prefix rule runs one way: the application's name must begin with the query, not the
    // query with the name.
    EXPECT_EQ(match_application_name({"a"}, "abc"), std::nullopt);
}

TEST(GuiRefs, SiblingsWithTheSameLabelGetOrdinals) {
    std::vector<GuiElement> children = {element(GuiRole::Window, "Doc"), element(GuiRole::Window, "Doc"),
                                        element(GuiRole::Button, "Doc")};
    // A key depends on the parent's key, the role, the label and the place among siblings that
    // share both. The second "Doc" window therefore differs from the first, and the button differs
    // by role alone.
    auto keys = child_keys(kRootParentKey, children);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_NE(keys[0], keys[2]);
    // The same children give the same keys again, so a key can be compared between two calls.
    EXPECT_EQ(keys, child_keys(kRootParentKey, children));
    children.erase(children.begin());
    EXPECT_EQ(child_keys(kRootParentKey, children)[0], keys[0]);  // the second takes the first's key
    // Surrounding spaces and any number of leading # signs are removed.
    EXPECT_EQ(normalize_ref("  ##e12 "), "e12");
}

TEST(GuiSnapshot, FoldsDeepBranchesWithTheirRefs) {
    // The three fields are the finished line, the children and the ref, if the node has one.
    SnapshotNode leaf{"button \"x\"", {}, std::nullopt};
    SnapshotNode group{"list #e2", {leaf, leaf, leaf}, std::string("e2")};
    SnapshotNode small{"list", {leaf, leaf}, std::nullopt};
    SnapshotNode window{"window #e1", {group, small}, std::string("e1")};
    std::vector<SnapshotNode> nodes{window};
    // Height counts the steps below the top node: window to list to button is 2.
    EXPECT_EQ(snapshot_tree_height(nodes), 2u);
    // One window, two lists and 3 + 2 buttons make 8.
    EXPECT_EQ(count_snapshot_nodes(nodes), 8u);
    std::string folded;
    // Both lists sit at depth 1. The one with a ref and three leaves shrinks to one line that
    // names the ref, while the one with no ref and two leaves keeps its lines.
    write_snapshot_lines(nodes, 0, 1, folded);
    EXPECT_EQ(folded,
              "window #e1\n  list #e2 (+3 inside; snapshot with ref=e2 to expand)\n  list\n    button \"x\"\n    button \"x\"\n");
}

TEST(GuiInput, ChordsNameModifiersAndKeys) {
    // Spaces around the parts are dropped, and ArrowUp is another spelling of Up.
    auto chord = parse_chord(" Ctrl + ArrowUp ");
    ASSERT_TRUE(chord) << chord.error();
    EXPECT_EQ(chord->modifiers, std::vector<Modifier>{Modifier::Control});
    EXPECT_EQ(std::get<NamedKey>(chord->key), NamedKey::Up);
    // Function keys may be in lower case and have a leading zero.
    auto f7 = parse_chord("f07");
    ASSERT_TRUE(f7);
    EXPECT_EQ(std::get<FunctionKey>(f7->key).number, 7);
    auto a = parse_chord("cmd+shift+a");
    ASSERT_TRUE(a);
    // cmd stands for Super here, and the modifiers keep the order in which they were typed.
    EXPECT_EQ(a->modifiers, (std::vector<Modifier>{Modifier::Super, Modifier::Shift}));
    EXPECT_EQ(std::get<char32_t>(a->key), U'a');
    struct Bad {
        const char* text;
        const char* error;
    };
    // Empty parts between plus signs are dropped. "+" thus leaves nothing and fails like blank
    // text, and "cmd++" leaves only cmd, which as the last part is taken for the key. The errors
    // repeat the name as typed.
    const Bad bad[] = {
        {"+", "INVALID_ARGUMENT: key requires text, e.g. \"cmd+a\" or \"Return\""},
        {"  ", "INVALID_ARGUMENT: key requires text, e.g. \"cmd+a\" or \"Return\""},
        {"cmd++", "INVALID_ARGUMENT: unknown key cmd"},
        {"mod4+a", "INVALID_ARGUMENT: unknown modifier key mod4"},
        {"F25", "INVALID_ARGUMENT: unknown key F25"},
    };
    for (const auto& b : bad) {
        auto parsed = parse_chord(b.text);
        // This must stop the test, since error() may only be read when parsing failed.
        ASSERT_FALSE(parsed) << b.text;
        EXPECT_EQ(parsed.error(), b.error);
    }
}

}  // namespace
}  // namespace vek::gui
