#include "lsp/rustup_proxy.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "shell/env/child_env.h"
#include "shell/env/child_process.h"
#include "shell/env/login_env.h"

namespace vek::lsp {
namespace {

constexpr std::size_t kWhichOutputBytes = 64 * 1024;
constexpr const char* kRustupNames[] = {"rustup", "rustup-init"};

namespace fs = std::filesystem;

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool is_rustup_name(const std::string& name) {
    for (const char* rustup : kRustupNames)
        if (name == rustup) return true;
    return false;
}

// The rustup beside the proxy (where rustup puts its proxies), else the one on the PATH.
std::optional<std::string> rustup_for(const std::string& path) {
    std::string beside = (fs::path(path).parent_path() / "rustup").string();
    if (is_regular_file(beside)) return beside;
    return shell::resolve_executable("rustup");
}

}  // namespace

bool is_rustup_proxy(const std::string& path) {
    fs::path p(path);
    if (is_rustup_name(p.filename().string())) return false;  // rustup itself is no proxy
    std::error_code ec;
    fs::path target = fs::canonical(p, ec);
    if (!ec && is_rustup_name(target.filename().string())) return true;
    // rustup makes its proxies as hard links where it can.
    auto rustup = rustup_for(path);
    return rustup && same_file(path, *rustup);
}

bool rustup_tool_installed(const std::string& path) {
    auto rustup = rustup_for(path);
    if (!rustup) return false;
    shell::ChildSpec spec;
    spec.program = *rustup;
    spec.args = {"which", fs::path(path).filename().string()};
    spec.env = shell::current_environment_with(shell::child_environment({}, false));
    spec.stdout_target = spec.stderr_target = shell::StdioTarget::Pipe;
    auto run = shell::run_captured_bounded(spec, {std::chrono::milliseconds(kRustupWhichLimitMs), kWhichOutputBytes});
    return run && run->status.kind == shell::ExitKind::Exited && run->status.code == 0;
}

}  // namespace vek::lsp
