// Snapshot lines and UI text: what one element's line says, and how foreign text is made safe
// to show on one line.
#include "gui/ui_text.h"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/text.h"
#include "gui/accessibility.h"

namespace vek::gui {

namespace {

// These limits count characters, not bytes, and the ellipsis added after a cut comes on top of
// them.
constexpr std::size_t kLabelChars = 120;
constexpr std::size_t kValueChars = 120;
constexpr std::size_t kSummaryChars = 100;
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kReturnSymbol = "\u23CF";
constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";
constexpr std::string_view kMiddleDot = " \u00B7 ";
constexpr int kFirstTextMaxDepth = 3;

// Counts code points by skipping UTF-8 continuation bytes, whose top bits are 10. "é" is the bytes
// C3 A9 and counts once.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

bool has_role(const GuiElement& e, std::initializer_list<GuiRole> roles) {
    for (GuiRole r : roles) {
        if (e.role == r) return true;
    }
    return false;
}

bool has_action(const GuiElement& e, std::string_view name) {
    for (const auto& a : e.actions) {
        if (a == name) return true;
    }
    return false;
}

// Spots text such as "NSButton": the prefix, no space, and a capital as third character.
// gui_element_label uses it to pass over names that tell a reader nothing.
bool looks_like_class_name(std::string_view text) {
    if (text.starts_with("_NS")) return true;
    if (!text.starts_with("NS") || text.size() < 3) return false;
    if (text.find(' ') != std::string_view::npos) return false;
    return text[2] >= 'A' && text[2] <= 'Z';
}

// Turns CRLF and lone CR into LF, drops one trailing break, then puts kReturnSymbol in place of
// each break left. "a\r\nb\n" becomes a, the symbol, b, with line_count 2. The lines are counted
// before the cut, so the number covers the whole value.
std::string one_line_value(std::string_view raw, int& line_count) {
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            text += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            text += raw[i];
        }
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    line_count = 1;
    std::string joined;
    for (char c : text) {
        if (c == '\n') {
            ++line_count;
            joined += kReturnSymbol;
        } else {
            joined += c;
        }
    }
    if (char_count(joined) > kValueChars) joined = truncate_chars(joined, kValueChars) + std::string(kEllipsis);
    return joined;
}

// An element with its centre outside the clip is offscreen, unless it is large (over half the clip
// in width or height) and still overlaps it. With an 800x600 clip at 0,0, an 800x400 pane at 0,500
// has its centre at y 700, but its top 100 rows show, so it isn't offscreen. Separators, elements
// without bounds and calls without a clip never count as offscreen.
bool is_offscreen(const GuiElement& e, const GuiLineContext& context) {
    if (e.role == GuiRole::Separator || !e.bounds) return false;
    if (!context.clip || centre_inside_frame(*e.bounds, context.clip)) return false;
    const Rect& b = *e.bounds;
    const Rect& c = *context.clip;
    bool large = static_cast<std::uint32_t>(b.width) > static_cast<std::uint32_t>(c.width) / 2 ||
                 static_cast<std::uint32_t>(b.height) > static_cast<std::uint32_t>(c.height) / 2;
    if (!large) return true;
    // The edges are summed in 64 bits so that a far-off position plus a size can't overflow a
    // narrower type.
    std::int64_t left = std::max<std::int64_t>(b.x, c.x);
    std::int64_t right = std::min<std::int64_t>(std::int64_t(b.x) + b.width, std::int64_t(c.x) + c.width);
    std::int64_t top = std::max<std::int64_t>(b.y, c.y);
    std::int64_t bottom = std::min<std::int64_t>(std::int64_t(b.y) + b.height, std::int64_t(c.y) + c.height);
    // Rectangles that merely touch share no area and count as apart.
    return right <= left || bottom <= top;
}

// Decides whether a collapsed element is worth a note. Disclosure triangles and combo boxes get it
// everywhere. A tree item needs an expand or collapse action only inside web content; other roles
// need that action and get no note in web content at all.
std::optional<std::string> collapsed_state(const GuiElement& e, const GuiLineContext& context) {
    bool expand_action = has_action(e, "expand") || has_action(e, "collapse");
    bool shown = false;
    if (attribute_text(e, "ax_role") == "AXDisclosureTriangle" || e.role == GuiRole::ComboBox) {
        shown = true;
    } else if (e.role == GuiRole::TreeItem) {
        shown = expand_action || !context.in_web;
    } else {
        shown = expand_action && !context.in_web;
    }
    if (!shown) return std::nullopt;
    return "collapsed";
}

}  // namespace

// The line's coordinates and the frame test both use these centres, so the two agree. A width of 5
// at x 10 gives 12.
std::int64_t centre_x(const Rect& r) { return std::int64_t(r.x) + r.width / 2; }
std::int64_t centre_y(const Rect& r) { return std::int64_t(r.y) + r.height / 2; }

bool centre_inside_frame(const Rect& rect, const std::optional<Rect>& frame) {
    // Tested before the missing frame, so an empty rectangle fails even when there is no frame to
    // compare with.
    if (rect.width == 0 || rect.height == 0) return false;
    if (!frame) return true;
    std::int64_t cx = centre_x(rect);
    std::int64_t cy = centre_y(rect);
    // Both edges are inclusive: a frame at x 0 with width 100 accepts centres from 0 to 100.
    return frame->x <= cx && cx <= std::int64_t(frame->x) + frame->width && frame->y <= cy &&
           cy <= std::int64_t(frame->y) + frame->height;
}

// Each break character becomes its own space, so CRLF leaves two. The length is checked after
// that, and a cut text ends in an ellipsis beyond max_chars.
std::string sanitize_ui_text(std::string_view text, std::size_t max_chars) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    if (char_count(line) > max_chars) return truncate_chars(line, max_chars) + std::string(kEllipsis);
    return line;
}

// Inner double quotes become single ones, so the only double quotes in the result are the outer
// pair. Line breaks are left alone; the caller must have removed them.
std::string quote_ui_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) out += c == '"' ? '\'' : c;
    out += '"';
    return out;
}

// Takes the first usable text of name, description and identifier. A blank text or a class name
// doesn't end the search: name "NSButton" with description "Save" gives "Save".
std::optional<std::string> gui_element_label(const GuiElement& e) {
    for (const auto* text : {&e.name, &e.description, &e.identifier}) {
        if (!*text) continue;
        std::string trimmed = trim_unicode(**text);
        if (trimmed.empty() || looks_like_class_name(trimmed)) continue;
        return trimmed;
    }
    return std::nullopt;
}

// A key that is present with empty text gives an empty string, not nullopt, so callers can tell
// the two apart.
std::optional<std::string> attribute_text(const GuiElement& e, const std::string& key) {
    auto it = e.attributes.find(key);
    if (it == e.attributes.end()) return std::nullopt;
    return it->second;
}

bool is_password_field(const GuiElement& e) {
    if (e.password) return true;
    if (attribute_text(e, "ax_subrole") == "AXSecureTextField") return true;
    // Presence alone decides here, whatever the text, so the key must be left out for ordinary
    // fields.
    return attribute_text(e, "uia_is_password").has_value();
}

bool is_scroll_area(const GuiElement& e) {
    if (attribute_text(e, "ax_role") == "AXScrollArea") return true;
    auto type = attribute_text(e, "uia_control_type");
    // The name must be present and empty. A pane with no name at all doesn't qualify.
    return type && to_lower_ascii(*type) == "pane" && e.name && e.name->empty();
}

bool has_meaningful_action(std::span<const std::string> actions) {
    for (const auto& a : actions) {
        if (a == "press" || a == "select" || a == "expand" || a == "collapse" || a == "toggle") return true;
    }
    return false;
}

// The order of the tests matters. Roles in the first list qualify without any action, and those in
// the second never do, even when editable. After that editable is enough; cells, images and groups
// otherwise need "press", so a group that only expands is left out.
bool is_interactive_element(const GuiElement& e) {
    using enum GuiRole;
    if (has_role(e, {Window, Button, CheckBox, RadioButton, TextField, TextArea, ComboBox, MenuItem, Tab, ScrollBar,
                     Slider, Link, Dialog, TreeItem, Switch, SpinButton})) {
        return true;
    }
    if (has_role(e, {Unknown, Application, StaticText, Heading, Separator})) return false;
    if (e.editable) return true;
    if (has_role(e, {TableCell, Image, Group})) return has_action(e, "press");
    return has_meaningful_action(e.actions);
}

bool is_window_or_dialog(const GuiElement& e) { return e.role == GuiRole::Window || e.role == GuiRole::Dialog; }

// A visible dialog counts whether or not it is flagged modal, while a window doesn't count even
// when it is.
bool is_modal_child(const GuiElement& e) {
    return e.visible && (e.role == GuiRole::Dialog || (e.modal && e.role != GuiRole::Window));
}

// Searches depth first, so text deep in one child wins over a later sibling. Started at depth 0 it
// looks at four levels, 0 to 3, which bounds the calls to element_children.
std::optional<std::string> first_text_inside(const std::vector<GuiElement>& elements, int depth) {
    if (depth > kFirstTextMaxDepth) return std::nullopt;
    for (const auto& e : elements) {
        if ((e.role == GuiRole::TextField || e.role == GuiRole::StaticText) && !is_password_field(e)) {
            // The name serves only when there is no value at all. A blank value isn't replaced by
            // the name; the search moves on to the children.
            const auto& text = e.value ? e.value : e.name;
            if (text) {
                std::string trimmed = trim_unicode(*text);
                if (!trimmed.empty()) return trimmed;
            }
        }
        auto children = element_children(e);
        if (!children) continue;
        if (auto found = first_text_inside(*children, depth + 1)) return found;
    }
    return std::nullopt;
}

std::optional<std::string> scroll_position_note(const std::vector<GuiElement>& children) {
    // GTK lists an unused horizontal bar first: a bar that can move is the one to report.
    const GuiElement* bar = nullptr;
    // The first bar with a number, kept in case none can move.
    const GuiElement* fallback = nullptr;
    for (const auto& c : children) {
        if (c.role != GuiRole::ScrollBar || !c.numeric_value) continue;
        if (!fallback) fallback = &c;
        bool movable = c.visible && c.maximum.value_or(1) > c.minimum.value_or(0);
        if (movable) {
            bar = &c;
            break;
        }
    }
    if (!bar) bar = fallback;
    if (!bar) return std::nullopt;
    double m = bar->minimum.value_or(0);
    double big_m = bar->maximum.value_or(1);
    // With a range of 0 to 200, a value of 50 gives 25. Equal or reversed ends give 0 and avoid a
    // division by zero.
    double percent = big_m > m ? std::round((*bar->numeric_value - m) / (big_m - m) * 100) : 0;
    bool horizontal = bar->bounds && bar->bounds->height < bar->bounds->width;
    return std::string(horizontal ? "horizontal" : "vertical") + " " + format_number(percent) + "%";
}

bool has_alphanumeric(std::string_view text) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // Invalid UTF-8 ends the scan, so only characters before it can count.
        if (n <= 0) return false;
        auto cat = utf8proc_category(cp);
        // These range tests rely on utf8proc numbering its letter categories in a row, and its
        // number categories likewise.
        if (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) return true;
        if (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO) return true;
        p += n;
        left -= n;
    }
    return false;
}

// texts and used run in parallel, and used marks entries to leave out. With label "Save", the
// unused texts "Save", "-", "Draft" and "2 min" give "Draft · 2 min".
std::string subtree_text_summary(std::span<const std::string> texts, std::span<const bool> used,
                                 const std::optional<std::string>& label) {
    std::string result;
    std::size_t n = std::min(texts.size(), used.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& t = texts[i];
        if (used[i]) continue;
        if (label && t == *label) continue;
        if (t.empty() || !has_alphanumeric(t)) continue;
        if (!result.empty()) result += kMiddleDot;
        result += t;
        // Stops at 100 characters, because the final cut would drop what follows.
        if (char_count(result) > 99) break;
    }
    return sanitize_ui_text(result, kSummaryChars);
}

// Only the label and summary are lower-cased here, so the query must arrive in lower case. An
// empty query matches everything.
bool label_or_summary_matches(const std::optional<std::string>& label, std::string_view summary, std::string_view query) {
    if (label && unicode_lower(*label).find(query) != std::string::npos) return true;
    return unicode_lower(summary).find(query) != std::string::npos;
}

std::string pid_note(std::uint32_t pid) { return "pid " + std::to_string(pid); }

std::string format_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string shortest(buf, res.ptr);
    // The shortest form may use an exponent even for plain numbers: 100000 comes out as 1e+05. The
    // loop below then finds "100000" at precision 0, and 0.00001 at precision 5.
    if (shortest.find('e') == std::string::npos) return shortest;
    // Expand the exponent form: fixed notation with enough digits to read back the same.
    for (int precision = 0; precision < 400; ++precision) {
        auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
        if (r.ec != std::errc()) break;
        std::string fixed(buf, r.ptr);
        if (std::strtod(fixed.c_str(), nullptr) == value) return fixed;
    }
    return shortest;
}

// Builds the line in a fixed order: kind, label, ref, centre, value, bracketed states, disabled
// mark. A collapsed disclosure triangle labelled Details, with ref r1 and bounds 10,20 sized
// 10x10, reads: disclosure "Details" #r1 @15,25 [collapsed].
std::string format_gui_element_line(const GuiElement& e, const std::optional<std::string>& label,
                                    const std::optional<std::string>& ref, const std::optional<std::string>& extra_state,
                                    const GuiLineContext& context) {
    std::string line;
    if (attribute_text(e, "ax_role") == "AXDisclosureTriangle") {
        line = "disclosure";
    } else if (is_scroll_area(e)) {
        line = "scroll";
    } else if (is_password_field(e)) {
        line = "password";
    } else {
        line = to_lower_ascii(role_display_name(e.role));
    }
    if (label) line += " \"" + sanitize_ui_text(*label, kLabelChars) + "\"";
    if (ref) line += " #" + *ref;
    bool offscreen = is_offscreen(e, context);
    // An offscreen element gets a state instead of coordinates, so no position is given for a
    // point that isn't in view.
    if (e.bounds && !offscreen) {
        line += " @" + std::to_string(centre_x(*e.bounds)) + "," + std::to_string(centre_y(*e.bounds));
    }
    std::vector<std::string> states;
    if (e.value && !e.value->empty()) {
        // The bullets are the same four for every password, so the value's length doesn't show
        // either.
        if (is_password_field(e)) {
            line += " =\"" + std::string(kBullets) + "\"";
        } else if (e.role != GuiRole::Slider) {
            // A slider's value text is left out; its number appears with its range in the states
            // below.
            int lines = 1;
            std::string shown = one_line_value(*e.value, lines);
            line += " =" + quote_ui_text(shown);
            if (lines >= 2) states.push_back(std::to_string(lines) + " lines");
        }
    }
    bool text_like = e.editable || e.role == GuiRole::TextField || e.role == GuiRole::TextArea || e.role == GuiRole::ComboBox;
    if (e.focused && text_like) states.push_back("focused");
    if (e.checked == Checked::On) states.push_back("on");
    if (e.checked == Checked::Off) states.push_back("off");
    if (e.checked == Checked::Mixed) states.push_back("mixed");
    if (e.expanded == Expanded::Expanded) states.push_back("expanded");
    if (e.expanded == Expanded::Collapsed) {
        if (auto s = collapsed_state(e, context)) states.push_back(*s);
    }
    if (e.selected) states.push_back("selected");
    if (offscreen) states.push_back("offscreen");
    bool ranged = e.role == GuiRole::Slider || e.role == GuiRole::ProgressBar || e.role == GuiRole::SpinButton;
    // All three numbers are needed. A slider at 30 between 0 and 100 gives [30 range:0-100].
    if (ranged && e.numeric_value && e.minimum && e.maximum) {
        states.push_back(format_number(*e.numeric_value) + " range:" + format_number(*e.minimum) + "-" +
                         format_number(*e.maximum));
    }
    if (extra_state) states.push_back(*extra_state);
    for (const auto& s : states) line += " [" + s + "]";
    if (!e.enabled) line += " (disabled)";
    return line;
}

}  // namespace vek::gui
