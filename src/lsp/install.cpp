/*
 * Turns a server name into a fixed package tool command, runs it with a limit on time and captured
 * output, and reports the outcome as a record. lsp_install leads the way: it looks up the recipe,
 * fills in the install directory, checks that the tool exists, runs it, then shapes the output.
 * Whether the server can now be started is looked up afresh after the run, apart from the tool's
 * own exit code.
 */
#include "lsp/install.h"

#include <chrono>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "lsp/rustup_proxy.h"
#include "lsp/server_choice.h"
#include "lsp/server_table.h"
#include "shell/env/child_env.h"
#include "shell/env/child_process.h"
#include "shell/env/login_env.h"

namespace vek::lsp {
namespace {

constexpr auto kInstallLimit = std::chrono::seconds(600);
constexpr std::size_t kInstallCaptureBytes = 16u * 1024 * 1024;
constexpr std::string_view kOmitted = "… (earlier output omitted)\n";

std::string tool_hint(const std::string& tool) {
    if (tool == "rustup") return "https://rustup.rs";
    if (tool == "npm") return "bundled with Node.js, see https://nodejs.org";
    if (tool == "go") return "https://go.dev/dl/";
    return "see the official documentation";
}

// Unicode scalar values of valid UTF-8 text.
std::size_t char_count(std::string_view text) {
    // Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte "é" counts once.
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Needs keep to be at most the character count, since the unsigned subtraction would wrap
// otherwise. install_output_text calls it only for text above the limit.
std::string last_chars(std::string_view text, std::size_t keep) {
    std::size_t total = char_count(text);
    std::size_t skip = total - keep, seen = 0, i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Stops on the first byte of a character, so none is split. For "aéb" with keep 2,
            // skip is 1 and the copy starts at "é".
            if (seen == skip) break;
            ++seen;
        }
    }
    return std::string(text.substr(i));
}

}  // namespace

// Recipes carry the home placeholder unresolved; substitute_lsp_home must run before the arguments
// are used.
std::optional<InstallRecipe> install_recipe_for(const std::string& name) {
    std::string home(kLspHomePlaceholder);
    if (name == "rust-analyzer") return InstallRecipe{"rustup", {"component", "add", "rust-analyzer"}};
    if (name == "typescript")
        return InstallRecipe{"npm", {"install", "--prefix", home, "typescript-language-server", "typescript@5"}};
    if (name == "pyright") return InstallRecipe{"npm", {"install", "--prefix", home, "pyright"}};
    if (name == "gopls") return InstallRecipe{"go", {"install", "golang.org/x/tools/gopls@latest"}};
    return std::nullopt;
}

// Only an argument that equals the placeholder as a whole is replaced. Without a servers directory
// the result is empty even when no argument holds the placeholder.
std::optional<std::vector<std::string>> substitute_lsp_home(const std::vector<std::string>& args) {
    auto dir = lsp_servers_dir();
    if (!dir) return std::nullopt;
    std::vector<std::string> out = args;
    for (auto& a : out)
        if (a == kLspHomePlaceholder) a = display_path(*dir);
    return out;
}

// Joins with plain spaces and no quoting, so the line is for display. The run itself receives the
// arguments as a separate list.
std::string install_command_line(const std::string& tool, const std::vector<std::string>& args) {
    std::string line = tool;
    for (const auto& a : args) line += " " + a;
    return line;
}

std::string install_output_text(const std::string& out, const std::string& err) {
    std::string text = utf8_lossy(out);
    std::string err_text = utf8_lossy(err);
    if (!trim_unicode(err_text).empty()) text += "\n" + err_text;
    // Trimming after the join also removes the newline left in front when stdout was empty.
    text = trim_unicode(text);
    // The limit counts characters, not bytes, and the marker comes on top of it.
    if (char_count(text) > kInstallOutputChars) text = std::string(kOmitted) + last_chars(text, kInstallOutputChars);
    return text;
}

Result<OrderedJson> lsp_install(const std::string& name) {
    auto recipe = install_recipe_for(name);
    if (!recipe) {
        std::string names;
        for (const char* n : kInstallRecipeNames) names += (names.empty() ? "" : ", ") + std::string(n);
        return invalid_argument("no built-in install command for " + name + ". Available: " + names);
    }
    auto args = substitute_lsp_home(recipe->args);
    if (!args) return bare_error("user home directory not found; cannot determine the install location");
    std::string command_line = install_command_line(recipe->tool, *args);
    OrderedJson answer;
    // A missing tool is a normal answer with ok false, not an error, so the caller gets the same
    // four keys with advice in output.
    if (!command_available(recipe->tool)) {
        answer["ok"] = false;
        answer["command"] = command_line;
        answer["output"] = recipe->tool + " is not installed on this machine, so " + name + " cannot be installed. Install " +
                           recipe->tool + " first (" + tool_hint(recipe->tool) + ").";
        answer["available"] = false;
        return answer;
    }
    // A failure to create the directory is dropped here and the install still goes ahead.
    if (auto dir = lsp_servers_dir()) (void)create_dirs(*dir);
    shell::ChildSpec spec;
    auto program = shell::resolve_executable(recipe->tool);
    // Falls back to the bare tool name when no full path is resolved.
    spec.program = program ? *program : recipe->tool;
    spec.args = *args;
    spec.env = shell::current_environment_with(shell::child_environment({}, false));
    spec.stdout_target = spec.stderr_target = shell::StdioTarget::Pipe;
    auto run = shell::run_captured_bounded(spec, {std::chrono::duration_cast<std::chrono::milliseconds>(kInstallLimit),
                                                  kInstallCaptureBytes});
    // However the install ended, rustup's earlier answers may no longer hold.
    forget_rustup_answers();
    if (!run) {
        // A timeout gets its own error kind; other failures to run carry the reported cause.
        if (run.error() == shell::kCaptureTimedOut)
            return native_error(NativeErrorKind::Timeout, command_line + " did not finish within 10 minutes; gave up");
        return bare_error("failed to run " + command_line + ": " + run.error());
    }
    // Success needs a regular exit with code 0, so a process ended in another way is not ok.
    bool ok = run->status.kind == shell::ExitKind::Exited && run->status.code == 0;
    auto table = lsp_server_table("/", {});
    auto entry = table.find(name);
    answer["ok"] = ok;
    answer["command"] = command_line;
    answer["output"] = install_output_text(run->out, run->err);
    // Can differ from ok: a tool may exit with 0 while the server's command is still not found, or
    // fail while an earlier install remains usable.
    answer["available"] = entry != table.end() && command_available(entry->second.config.command);
    return answer;
}

}  // namespace vek::lsp
