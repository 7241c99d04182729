#include "lsp/rustup_proxy.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>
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

// A proxy file as found on a PATH. The link's own identity is part of it (lstat): a proxy
// replaced by another is asked about afresh.
struct ProxyKey {
    std::string search_path;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t changed_ns = 0;
    auto operator<=>(const ProxyKey&) const = default;
};

struct KeptAnswer {
    bool installed = false;
    std::chrono::steady_clock::time_point until;
};

struct RustupAnswers {
    std::mutex mu;
    std::map<ProxyKey, KeptAnswer> kept;
};

RustupAnswers& rustup_answers() {
    static RustupAnswers answers;
    return answers;
}

std::optional<ProxyKey> proxy_key(const std::string& path, const std::string& search_path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    std::int64_t changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return ProxyKey{search_path, path, st.st_dev, st.st_ino, changed};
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

bool rustup_tool_installed_cached(const std::string& path, const std::string& search_path) {
    auto key = proxy_key(path, search_path);
    if (!key) return rustup_tool_installed(path);
    auto& answers = rustup_answers();
    auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(answers.mu);
        auto it = answers.kept.find(*key);
        if (it != answers.kept.end() && now < it->second.until) return it->second.installed;
    }
    // Asked without the lock: rustup may take its whole time limit, and other lookups need not wait.
    bool installed = rustup_tool_installed(path);
    std::lock_guard lock(answers.mu);
    std::erase_if(answers.kept, [&](const auto& kept) { return kept.second.until <= now; });
    answers.kept[*key] = KeptAnswer{installed, std::chrono::steady_clock::now() + kRustupAnswerLifetime};
    return installed;
}

void forget_rustup_answers() {
    auto& answers = rustup_answers();
    std::lock_guard lock(answers.mu);
    answers.kept.clear();
}

}  // namespace vek::lsp
