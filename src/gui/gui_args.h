// The argument records of the desktop commands, sent under the IPC key "args": a JSON object
// with snake_case keys (unknown keys skipped, null meaning "not given") or an array of the
// fields in declaration order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gui/snapshot.h"
#include "ipc/args.h"

namespace vek::gui {

// Holds the arguments of the desktop commands as plain structs and declares the ArgDecoder
// specialisation that fills each of them. A plain string member must be sent, while an optional
// one records whether the caller gave it and leaves the default to the command's body. Member
// order, the name list given to the macro and the field calls in decode() have to agree, because
// array arguments are read by position.
struct ActArgs {
    std::string ref;
    std::string action;
    std::optional<std::string> value;
    std::optional<bool> verify;
};
// When ref is given the wait tests that element and ignores text; one of the two is needed.
struct WaitForArgs {
    std::optional<std::string> app;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> text;
    std::optional<std::string> ref;
    std::optional<bool> gone;
    std::optional<std::uint64_t> timeout_ms;
};
struct ThumbArgs {
    std::optional<std::string> app;
    std::optional<std::uint32_t> pid;
};
struct ScreenshotArgs {
    // In the order x, y, width, height. A width or height of zero or less makes the screenshot
    // ignore the region.
    std::optional<std::array<std::int32_t, 4>> region;
    std::optional<std::uint64_t> frame;
    std::optional<std::string> region_ref;
    std::optional<std::string> app;
    std::optional<std::uint32_t> pid;
    std::optional<bool> include_self;
};
struct InputArgs {
    std::string action;
    std::optional<double> x;
    std::optional<double> y;
    // When true, x and y are rounded and used directly as screen coordinates, without a screenshot
    // frame.
    std::optional<bool> logical;
    std::optional<double> x2;
    std::optional<double> y2;
    std::optional<std::string> text;
    std::optional<std::string> scroll_direction;
    // Limited to -100 to 100 when used; a negative amount reverses the direction.
    std::optional<std::int32_t> scroll_amount;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::string> app;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> ref;
    std::optional<std::uint64_t> frame;
    std::optional<bool> verify;
};
struct DescribeArgs {
    std::optional<std::string> ref;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::uint64_t> frame;
    std::optional<bool> live;
};

}  // namespace vek::gui

namespace vek::ipc {

// A new field needs its name here, a member in the struct and a call in decode(), all at the same
// position.
#define VEK_GUI_RECORD(Record, ...)                                                           \
    template <>                                                                               \
    struct ArgDecoder<gui::Record> {                                                          \
        static constexpr auto kFields = std::to_array<std::string_view>({__VA_ARGS__});       \
        static std::optional<std::string> decode(const Json& v, gui::Record& out);            \
    };
VEK_GUI_RECORD(GuiSnapshotArgs, "app", "pid", "interactive_only", "max_depth", "max_chars", "query", "window", "ocr", "ref",
               "offset")
VEK_GUI_RECORD(ActArgs, "ref", "action", "value", "verify")
VEK_GUI_RECORD(WaitForArgs, "app", "pid", "text", "ref", "gone", "timeout_ms")
VEK_GUI_RECORD(ThumbArgs, "app", "pid")
VEK_GUI_RECORD(ScreenshotArgs, "region", "frame", "region_ref", "app", "pid", "include_self")
VEK_GUI_RECORD(InputArgs, "action", "x", "y", "logical", "x2", "y2", "text", "scroll_direction", "scroll_amount",
               "duration_ms", "app", "pid", "ref", "frame", "verify")
VEK_GUI_RECORD(DescribeArgs, "ref", "x", "y", "frame", "live")
#undef VEK_GUI_RECORD

}  // namespace vek::ipc
