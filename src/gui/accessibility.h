// The accessibility layer over AT-SPI (libatspi). libatspi is not thread-safe, so every call
// runs on one thread of its own, with a GMainContext of its own, one job at a time; every
// D-Bus call it makes is bounded by a time-out. Elements come back as values read on that
// thread; their handles are released there too.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "gui/element.h"

namespace vek::gui {

using Millis = std::chrono::milliseconds;

// Brings the provider up on first use. A failure is remembered for a short back-off, then the
// next call tries again.
Result<void> accessibility_provider();
Result<std::vector<GuiApplication>> list_applications();
Result<GuiApplication> application_by_pid(std::uint32_t pid, Millis limit);
Result<GuiApplication> application_by_name(const std::string& name, Millis limit);
Result<GuiApplication> focused_application(Millis limit);
Result<std::vector<GuiElement>> element_children(const GuiElement& element);
// Re-reads the element's attributes (after an action changed it).
Result<GuiElement> reread_element(const GuiElement& element);
Result<void> perform_action(const GuiElement& element, std::string_view action);
Result<void> set_text_value(const GuiElement& element, std::string_view text);
Result<void> insert_text(const GuiElement& element, std::string_view text);
// True when this process's own window toolkit exposes it over the accessibility bus connection
// that libatspi would share with it.
bool accessibility_shared_with_toolkit();
// Whether two elements are the same live object (same application and object path).
bool same_element(const GuiElement& a, const GuiElement& b);

}  // namespace vek::gui
