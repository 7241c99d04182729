// One snapshot line per element, and the clean-up every desktop command applies to text read
// from other applications: one line, cut to a number of characters, quoted. Plus the small
// element tests the snapshot walk decides with. None of these keeps state or fails.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/element.h"

namespace vek::gui {

struct GuiLineContext {
    std::optional<Rect> clip;
    bool in_web = false;
};

std::string sanitize_ui_text(std::string_view text, std::size_t max_chars);
std::string quote_ui_text(std::string_view text);
std::optional<std::string> gui_element_label(const GuiElement& element);
std::optional<std::string> attribute_text(const GuiElement& element, const std::string& key);
bool is_password_field(const GuiElement& element);
bool is_scroll_area(const GuiElement& element);
bool has_meaningful_action(std::span<const std::string> actions);
bool is_interactive_element(const GuiElement& element);
bool is_window_or_dialog(const GuiElement& element);
bool is_modal_child(const GuiElement& element);
// Reads further children through the accessibility layer.
std::optional<std::string> first_text_inside(const std::vector<GuiElement>& elements, int depth);
std::optional<std::string> scroll_position_note(const std::vector<GuiElement>& children);
std::string subtree_text_summary(std::span<const std::string> texts, std::span<const bool> used,
                                 const std::optional<std::string>& label);
bool label_or_summary_matches(const std::optional<std::string>& label, std::string_view summary, std::string_view query);
std::string pid_note(std::uint32_t pid);
std::string format_gui_element_line(const GuiElement& element, const std::optional<std::string>& label,
                                    const std::optional<std::string>& ref, const std::optional<std::string>& extra_state,
                                    const GuiLineContext& context);
// Shortest decimal that reads back as the same number; no exponent; NaN, inf, -inf.
std::string format_number(double value);
// The centre test of screen frames: a zero-size rectangle is never inside; no frame, always.
bool centre_inside_frame(const Rect& rect, const std::optional<Rect>& frame);
// Halves toward zero.
std::int64_t centre_x(const Rect& r);
std::int64_t centre_y(const Rect& r);
// True when the text holds a Unicode letter or number.
bool has_alphanumeric(std::string_view text);

}  // namespace vek::gui
