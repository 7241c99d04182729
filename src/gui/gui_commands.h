// The bodies of the desktop automation commands, each run on the blocking pool by its IPC
// adapter. They answer the command's JSON value or its one error text.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "gui/gui_args.h"
#include "gui/input.h"

namespace vek::gui {

OrderedJson snapshot_json(const GuiSnapshotOutput& out);
Result<std::string> gui_act_body(const ActArgs& args);
Result<OrderedJson> gui_wait_for_body(const WaitForArgs& args);
Result<std::optional<std::string>> gui_thumb_body(const ThumbArgs& args);
Result<OrderedJson> gui_screenshot_body(const ScreenshotArgs& args);
Result<OrderedJson> gui_input_body(const InputArgs& args);
Result<OrderedJson> gui_describe_body(const DescribeArgs& args);
Result<OrderedJson> gui_apps_body();
Result<OrderedJson> gui_activate_body(const std::optional<std::string>& app, std::optional<std::uint32_t> pid);
OrderedJson gui_probe_body();

// A key chord of gui_input: the text split at "+", all parts but the last modifiers.
struct Chord {
    std::vector<Modifier> modifiers;
    Key key;
};
Result<Chord> parse_chord(const std::string& text);

}  // namespace vek::gui
