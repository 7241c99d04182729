// The window, webview and clipboard plugin commands through the application's surface, in a
// process without a window: arguments are checked first, then the missing desktop is reported.
#include <gtest/gtest.h>

#include "plugin_call.h"

namespace vek {
namespace {

// Calls the commands in a process that has no window and compares the complete error text.
// Arguments are checked before the desktop is looked for, so an answer of kNoDesktop doubles as
// the sign of success: the command was granted and its arguments were accepted.
ipc::Answer call(const std::string& name, Json args) {
    static auto surface = make_command_surface();
    return surface->invoke_blocking(test::make_call(name, std::move(args)));
}

// The comparison is exact, so a change to this message in the commands has to be made here too.
constexpr const char* kNoDesktop =
    "UNAVAILABLE: no desktop window is available in this process; window and clipboard commands run only inside "
    "the application window";

TEST(WebviewZoom, RefusesValuesThatAreNotAPositiveNumber) {
    const std::string zoom = "plugin:webview|set_webview_zoom";
    // Errors about a missing key or a wrong type carry this prefix with the key and the command.
    // The range error comes without it.
    const std::string prefix = "invalid args `value` for command `" + zoom + "`: ";
    struct Case {
        Json args;
        std::string error;
    };
    // Negative zero compares equal to 0, so it is refused and printed as -0. Integers such as 2
    // are accepted where a float is expected, but the string "1.5" is not converted.
    const Case cases[] = {
        {{{"value", 0}}, "INVALID_ARGUMENT: zoom must be a finite number above 0, got 0"},
        {{{"value", -1.5}}, "INVALID_ARGUMENT: zoom must be a finite number above 0, got -1.5"},
        {{{"value", -0.0}}, "INVALID_ARGUMENT: zoom must be a finite number above 0, got -0"},
        {{{"value", "1.5"}}, prefix + "invalid type: string \"1.5\", expected f64"},
        {{{"value", true}}, prefix + "invalid type: boolean `true`, expected f64"},
        {{{"label", "main"}}, prefix + "command " + zoom + " missing required key value"},
        // A valid zoom passes the checks and only then needs the window.
        {{{"value", 1.5}}, kNoDesktop},
        {{{"value", 2}, {"label", "main"}}, kNoDesktop},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(zoom, c.args).body(), c.error) << c.args.dump();
    }
}

TEST(WindowCommands, WithoutAWindowAnswerThatNoDesktopIsAvailable) {
    for (const char* name : {"minimize", "toggle_maximize", "internal_toggle_maximize", "close", "start_dragging",
                             "is_maximized"}) {
        // The label is optional for these commands: with and without it they get equally far.
        for (const Json& args : {Json::object(), Json{{"label", "main"}}}) {
            EXPECT_EQ(call(std::string("plugin:window|") + name, args).body(), kNoDesktop) << name;
        }
    }
    // A label of the wrong type is reported instead of the missing desktop, which shows the order
    // of the checks.
    EXPECT_EQ(call("plugin:window|minimize", {{"label", 7}}).body(),
              "invalid args `label` for command `plugin:window|minimize`: invalid type: integer `7`, expected a string");
}

TEST(ClipboardWriteText, NeedsTextThenTheDesktop) {
    EXPECT_EQ(call("plugin:clipboard-manager|write_text", {{"text", "copied"}}).body(), kNoDesktop);
    EXPECT_EQ(call("plugin:clipboard-manager|write_text", Json::object()).body(),
              "invalid args `text` for command `plugin:clipboard-manager|write_text`: command "
              "plugin:clipboard-manager|write_text missing required key text");
}

TEST(WindowCommands, UngrantedWindowChangesAreRefused) {
    // The label is valid here, so the refusal comes from the missing grant and not from the
    // arguments.
    EXPECT_EQ(call("plugin:window|set_size", {{"label", "main"}}).body(),
              "Command plugin:window|set_size not allowed by ACL");
}

}  // namespace
}  // namespace vek
