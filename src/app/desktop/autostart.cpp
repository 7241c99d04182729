/*
 * Switches launch at login by writing or deleting one desktop entry, with the file itself as the
 * only state. set_autostart_and_notify drives the rest: it changes the entry, reads it back and
 * passes the result to the tray and the interface. The path is worked out anew on each call, so a
 * changed environment takes effect at once.
 */
#include "app/desktop/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/desktop/desktop_shell.h"
#include "app/desktop/tray.h"
#include "core/files.h"
#include "core/paths.h"

namespace vek::app {
namespace {

constexpr std::string_view kEntryName = "vek-agent.desktop";
constexpr std::size_t kMaxEntryBytes = 64 * 1024;
constexpr unsigned kEntryMode = 0644;

Result<std::string> config_home() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Relative values are invalid by the base-directory rules and are ignored.
    if (xdg && xdg[0] == '/') return std::string(xdg);
    auto home = home_dir();
    if (!home) return std::move(home).take_error();
    return join_path(*home, ".config");
}

Result<std::string> running_program() {
    std::string buf(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink cuts a long path short without an error, so a result that fills the whole buffer is
    // refused as possibly incomplete.
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return bare_error("cannot resolve the running program: " + last_os_error());
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

}  // namespace

Result<std::string> autostart_entry_path() {
    auto base = config_home();
    if (!base) return base;
    return join_path(join_path(*base, "autostart"), kEntryName);
}

std::string autostart_entry(const std::string& program) {
    // Inside double quotes a desktop entry escapes ", `, $ and \ with a backslash.
    std::string quoted = "\"";
    // A program /opt/a$b becomes "/opt/a\$b" here and "/opt/a\\$b" after the second pass. The
    // order matters: the second pass must also double the backslashes added by this one.
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // The key-file level escapes backslashes once more.
    std::string exec;
    for (char c : quoted) {
        if (c == '\\') exec += '\\';
        exec += c;
    }
    return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Vek Agent\nComment=Starts Vek Agent in the tray\n"
           "Exec=" + exec + " " + std::string(kAutostartArgument) + "\nTerminal=false\nStartupNotify=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool autostart_is_enabled() {
    auto path = autostart_entry_path();
    if (!path) return false;
    auto text = read_regular_file(*path, kMaxEntryBytes);
    if (!text) return false;
    // The leading line break ties the match to the start of a line, so a commented-out
    // "#Hidden=true" does not count.
    return text->find("\nHidden=true") == std::string::npos;
}

Result<void> set_autostart(bool enabled) {
    auto path = autostart_entry_path();
    if (!path) return std::move(path).take_error();
    if (!enabled) {
        // An entry that is already gone counts as success, so switching off twice is fine.
        if (std::remove(path->c_str()) != 0 && errno != ENOENT) return bare_error(last_os_error());
        return {};
    }
    auto program = running_program();
    if (!program) return std::move(program).take_error();
    // A line break in the path would end the Exec line and start a key of its own.
    if (program->find_first_of("\r\n") != std::string::npos) return bare_error("the program path holds a line break");
    if (auto made = create_dirs(path->substr(0, path->rfind('/')), 0700); !made) return made;
    return write_file_atomic(*path, autostart_entry(*program), kEntryMode);
}

Result<bool> set_autostart_and_notify(bool enabled) {
    auto changed = set_autostart(enabled);
    // Read back even after a failed change, so the tray and the interface show what is on disk
    // before the failure is returned.
    bool state = autostart_is_enabled();
    if (auto tray = installed_tray()) tray->set_checked("autostart", state);
    emit_desktop_event("autostart-changed", state);
    if (!changed) return std::move(changed).take_error();
    return state;
}

}  // namespace vek::app
