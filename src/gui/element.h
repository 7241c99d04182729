// The view of a live accessibility element and of an application that every desktop
// automation command shares. Values are read once by the accessibility layer; the handle
// keeps the element reachable for later reads and actions.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::gui {

enum class GuiRole : std::uint8_t {
    Unknown, Window, Application, Button, CheckBox, RadioButton, TextField, TextArea, StaticText,
    ComboBox, List, ListItem, Menu, MenuItem, MenuBar, Tab, TabGroup, Table, TableRow, TableCell,
    Toolbar, ScrollBar, Slider, Image, Link, Group, Dialog, Alert, ProgressBar, TreeItem, WebArea,
    Heading, Separator, SplitGroup, Switch, SpinButton, Tooltip, Status, Navigation, ScrollThumb,
};
inline constexpr std::size_t kGuiRoleCount = 40;

// "Button" for GuiRole::Button: the name written wherever a role is text.
std::string_view role_display_name(GuiRole role);

// A rectangle in screen pixels. Element bounds always have a non-negative size.
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const Rect&) const = default;
};

enum class Expanded : std::uint8_t { NotExpandable, Expanded, Collapsed };
enum class Checked : std::uint8_t { NotCheckable, On, Off, Mixed };

// Opaque: the layer's reference to the live object, released on the layer's own thread.
struct AccessibleHandle;

struct GuiElement {
    std::shared_ptr<AccessibleHandle> handle;
    GuiRole role = GuiRole::Unknown;
    std::optional<std::string> name;
    std::optional<std::string> value;
    std::optional<std::string> description;
    // The toolkit's own identifier of the element ("accessible-id"), when it set one.
    std::optional<std::string> identifier;
    std::optional<double> numeric_value;
    std::optional<double> minimum;
    std::optional<double> maximum;
    std::vector<std::string> actions;
    std::optional<std::uint32_t> pid;
    std::optional<Rect> bounds;
    bool enabled = false;
    bool visible = false;
    bool focused = false;
    bool active = false;
    bool selected = false;
    bool editable = false;
    bool focusable = false;
    bool modal = false;
    bool required = false;
    bool busy = false;
    Expanded expanded = Expanded::NotExpandable;
    Checked checked = Checked::NotCheckable;
    // The toolkit marks a secret entry by its role ("password text"); its text is never read.
    bool password = false;
    // Text-valued attributes only.
    std::map<std::string, std::string> attributes;
};

struct GuiApplication {
    GuiElement root;
    std::string name;
    std::optional<std::uint32_t> pid;
};

}  // namespace vek::gui
