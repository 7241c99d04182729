// The role table, written from AT-SPI's role list: every AtspiRole that has a counterpart
// among the forty roles, everything else Unknown.
#include "gui/roles.h"

#include <atspi/atspi.h>

#include <unordered_map>

namespace vek::gui {

namespace {

// Translates AT-SPI role numbers into the GuiRole values used here, and those into display names.
// The names are found by the numeric value of GuiRole, so their order must follow that enum
// exactly. In refs.cpp the names are hashed into element keys and compared when a ref is resolved,
// so changing one also changes the keys of elements with that role and of everything below them.
// Values without an entry end as Unknown at both stages instead of failing.
constexpr std::array<std::string_view, kGuiRoleCount> kRoleNames = {
    "Unknown", "Window", "Application", "Button", "CheckBox", "RadioButton", "TextField", "TextArea",
    "StaticText", "ComboBox", "List", "ListItem", "Menu", "MenuItem", "MenuBar", "Tab", "TabGroup",
    "Table", "TableRow", "TableCell", "Toolbar", "ScrollBar", "Slider", "Image", "Link", "Group",
    "Dialog", "Alert", "ProgressBar", "TreeItem", "WebArea", "Heading", "Separator", "SplitGroup",
    "Switch", "SpinButton", "Tooltip", "Status", "Navigation", "ScrollThumb",
};

// Many AT-SPI roles fold into one GuiRole, so the way back is not possible: toggle buttons become
// Button, trees become List, and password fields become TextField like plain entries. Switch and
// ScrollThumb have names above but no entry here, so this table does not produce them. Each AT-SPI
// role may appear only once, because a map keeps a single value per key and would silently drop
// the other.
const std::unordered_map<int, GuiRole>& role_table() {
    // Built on the first call, once even if several threads arrive together, and only read after
    // that, so lookups need no lock.
    static const std::unordered_map<int, GuiRole> table = {
        {ATSPI_ROLE_FRAME, GuiRole::Window},
        {ATSPI_ROLE_WINDOW, GuiRole::Window},
        {ATSPI_ROLE_INTERNAL_FRAME, GuiRole::Window},
        {ATSPI_ROLE_DESKTOP_FRAME, GuiRole::Window},
        {ATSPI_ROLE_APPLICATION, GuiRole::Application},
        {ATSPI_ROLE_PUSH_BUTTON, GuiRole::Button},
        {ATSPI_ROLE_TOGGLE_BUTTON, GuiRole::Button},
        {ATSPI_ROLE_PUSH_BUTTON_MENU, GuiRole::Button},
        {ATSPI_ROLE_CHECK_BOX, GuiRole::CheckBox},
        {ATSPI_ROLE_RADIO_BUTTON, GuiRole::RadioButton},
        {ATSPI_ROLE_ENTRY, GuiRole::TextField},
        {ATSPI_ROLE_PASSWORD_TEXT, GuiRole::TextField},
        {ATSPI_ROLE_AUTOCOMPLETE, GuiRole::TextField},
        {ATSPI_ROLE_EDITBAR, GuiRole::TextField},
        {ATSPI_ROLE_TEXT, GuiRole::TextArea},
        {ATSPI_ROLE_TERMINAL, GuiRole::TextArea},
        {ATSPI_ROLE_DOCUMENT_TEXT, GuiRole::TextArea},
        {ATSPI_ROLE_LABEL, GuiRole::StaticText},
        {ATSPI_ROLE_STATIC, GuiRole::StaticText},
        {ATSPI_ROLE_PARAGRAPH, GuiRole::StaticText},
        {ATSPI_ROLE_CAPTION, GuiRole::StaticText},
        {ATSPI_ROLE_ACCELERATOR_LABEL, GuiRole::StaticText},
        {ATSPI_ROLE_COMBO_BOX, GuiRole::ComboBox},
        {ATSPI_ROLE_LIST, GuiRole::List},
        {ATSPI_ROLE_LIST_BOX, GuiRole::List},
        {ATSPI_ROLE_TREE, GuiRole::List},
        {ATSPI_ROLE_DESCRIPTION_LIST, GuiRole::List},
        {ATSPI_ROLE_LIST_ITEM, GuiRole::ListItem},
        {ATSPI_ROLE_MENU, GuiRole::Menu},
        {ATSPI_ROLE_POPUP_MENU, GuiRole::Menu},
        {ATSPI_ROLE_MENU_ITEM, GuiRole::MenuItem},
        {ATSPI_ROLE_CHECK_MENU_ITEM, GuiRole::MenuItem},
        {ATSPI_ROLE_RADIO_MENU_ITEM, GuiRole::MenuItem},
        {ATSPI_ROLE_TEAROFF_MENU_ITEM, GuiRole::MenuItem},
        {ATSPI_ROLE_MENU_BAR, GuiRole::MenuBar},
        {ATSPI_ROLE_PAGE_TAB, GuiRole::Tab},
        {ATSPI_ROLE_PAGE_TAB_LIST, GuiRole::TabGroup},
        {ATSPI_ROLE_TABLE, GuiRole::Table},
        {ATSPI_ROLE_TREE_TABLE, GuiRole::Table},
        {ATSPI_ROLE_DOCUMENT_SPREADSHEET, GuiRole::Table},
        {ATSPI_ROLE_TABLE_ROW, GuiRole::TableRow},
        {ATSPI_ROLE_TABLE_CELL, GuiRole::TableCell},
        {ATSPI_ROLE_COLUMN_HEADER, GuiRole::TableCell},
        {ATSPI_ROLE_ROW_HEADER, GuiRole::TableCell},
        {ATSPI_ROLE_TABLE_COLUMN_HEADER, GuiRole::TableCell},
        {ATSPI_ROLE_TABLE_ROW_HEADER, GuiRole::TableCell},
        {ATSPI_ROLE_TOOL_BAR, GuiRole::Toolbar},
        {ATSPI_ROLE_SCROLL_BAR, GuiRole::ScrollBar},
        {ATSPI_ROLE_SLIDER, GuiRole::Slider},
        {ATSPI_ROLE_DIAL, GuiRole::Slider},
        {ATSPI_ROLE_IMAGE, GuiRole::Image},
        {ATSPI_ROLE_ICON, GuiRole::Image},
        {ATSPI_ROLE_DESKTOP_ICON, GuiRole::Image},
        {ATSPI_ROLE_ANIMATION, GuiRole::Image},
        {ATSPI_ROLE_LINK, GuiRole::Link},
        {ATSPI_ROLE_PANEL, GuiRole::Group},
        {ATSPI_ROLE_FILLER, GuiRole::Group},
        {ATSPI_ROLE_GROUPING, GuiRole::Group},
        {ATSPI_ROLE_SECTION, GuiRole::Group},
        {ATSPI_ROLE_FORM, GuiRole::Group},
        {ATSPI_ROLE_ROOT_PANE, GuiRole::Group},
        {ATSPI_ROLE_LAYERED_PANE, GuiRole::Group},
        {ATSPI_ROLE_GLASS_PANE, GuiRole::Group},
        {ATSPI_ROLE_OPTION_PANE, GuiRole::Group},
        {ATSPI_ROLE_VIEWPORT, GuiRole::Group},
        {ATSPI_ROLE_SCROLL_PANE, GuiRole::Group},
        {ATSPI_ROLE_CANVAS, GuiRole::Group},
        {ATSPI_ROLE_DRAWING_AREA, GuiRole::Group},
        {ATSPI_ROLE_HEADER, GuiRole::Group},
        {ATSPI_ROLE_FOOTER, GuiRole::Group},
        {ATSPI_ROLE_ARTICLE, GuiRole::Group},
        {ATSPI_ROLE_BLOCK_QUOTE, GuiRole::Group},
        {ATSPI_ROLE_DIALOG, GuiRole::Dialog},
        {ATSPI_ROLE_FILE_CHOOSER, GuiRole::Dialog},
        {ATSPI_ROLE_COLOR_CHOOSER, GuiRole::Dialog},
        {ATSPI_ROLE_FONT_CHOOSER, GuiRole::Dialog},
        {ATSPI_ROLE_ALERT, GuiRole::Alert},
        {ATSPI_ROLE_NOTIFICATION, GuiRole::Alert},
        {ATSPI_ROLE_PROGRESS_BAR, GuiRole::ProgressBar},
        {ATSPI_ROLE_LEVEL_BAR, GuiRole::ProgressBar},
        {ATSPI_ROLE_TREE_ITEM, GuiRole::TreeItem},
        {ATSPI_ROLE_DOCUMENT_WEB, GuiRole::WebArea},
        {ATSPI_ROLE_DOCUMENT_FRAME, GuiRole::WebArea},
        {ATSPI_ROLE_HTML_CONTAINER, GuiRole::WebArea},
        {ATSPI_ROLE_HEADING, GuiRole::Heading},
        {ATSPI_ROLE_SEPARATOR, GuiRole::Separator},
        {ATSPI_ROLE_SPLIT_PANE, GuiRole::SplitGroup},
        {ATSPI_ROLE_SPIN_BUTTON, GuiRole::SpinButton},
        {ATSPI_ROLE_TOOL_TIP, GuiRole::Tooltip},
        {ATSPI_ROLE_STATUS_BAR, GuiRole::Status},
        {ATSPI_ROLE_INFO_BAR, GuiRole::Status},
        {ATSPI_ROLE_LOG, GuiRole::Status},
        {ATSPI_ROLE_TIMER, GuiRole::Status},
        {ATSPI_ROLE_LANDMARK, GuiRole::Navigation},
    };
    return table;
}

}  // namespace

std::string_view role_display_name(GuiRole role) {
    auto index = static_cast<std::size_t>(role);
    // Index 0 is "Unknown", the answer for a value beyond the list. The returned view points at a
    // string literal, so it stays valid for the whole run.
    return index < kRoleNames.size() ? kRoleNames[index] : kRoleNames[0];
}

// Takes a plain int, so numbers from a newer AT-SPI than the table knows can be passed and come
// back as Unknown.
GuiRole role_from_atspi(int atspi_role) {
    const auto& table = role_table();
    auto it = table.find(atspi_role);
    return it == table.end() ? GuiRole::Unknown : it->second;
}

// Has to be asked with the raw AT-SPI role: after role_from_atspi a password field is a TextField
// and can no longer be told from an ordinary entry.
bool is_atspi_password_role(int atspi_role) { return atspi_role == ATSPI_ROLE_PASSWORD_TEXT; }

// Gives the main action one name whichever word the toolkit uses: "click" and "activate" both
// become "press". The comparison is exact, so "Click" or "toggle" comes back unchanged.
std::string agent_action_name(std::string_view toolkit_name) {
    if (toolkit_name == "click" || toolkit_name == "activate") return "press";
    return std::string(toolkit_name);
}

}  // namespace vek::gui
