/*
 * Collects the machine facts into one JSON object whose keys keep their insertion order. The
 * current directory is read first, so a failure there returns before any tool is started. The
 * tools are then probed in parallel, one thread per table entry, each writing only to its own
 * slot; this needs no lock and keeps the answer in table order whichever tool finishes first.
 */
#include "shell/env/machine_info.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>
#include <unistd.h>

#include "core/paths.h"
#include "core/text.h"
#include "shell/env/child_env.h"
#include "shell/env/process_probe.h"

namespace vek::shell {
namespace {

constexpr std::string_view kOs = "linux";

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::string_view kArch = "riscv64";
#else
#error "unknown processor family"
#endif

Result<std::string> current_dir() {
    // getcwd(nullptr, 0) sizes the buffer itself, so deep directories are read in full.
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    // The reason is still in errno here, so it is read before any other call can change it.
    if (!cwd) return bare_error(last_os_error());
    return display_path(cwd.get());
}

// One slot per tool, filled by its own thread; an exception is carried out to the caller.
struct ProbeSlot {
    std::optional<ToolVersion> found;
    std::exception_ptr failure;
};

// Takes about as long as the slowest tool, not the sum of them. The inner block ends before the
// slots are read: leaving it joins the threads, which makes their writes visible here.
std::vector<ProbeSlot> probe_all_tools() {
    const auto& tools = machine_tools();
    std::vector<ProbeSlot> slots(tools.size());
    {
        // jthreads join on every way out, also when starting a later one throws.
        std::vector<std::jthread> threads;
        threads.reserve(tools.size());
        for (std::size_t i = 0; i < tools.size(); ++i) {
            // The references stay valid because slots has its final size already and the tool
            // table is static.
            threads.emplace_back([&slot = slots[i], &tool = tools[i]] {
                try {
                    slot.found = probe_tool_version(tool.name, tool.args);
                } catch (...) {
                    // An exception leaving a thread's function would terminate the process, so it
                    // is parked in the slot.
                    slot.failure = std::current_exception();
                }
            });
        }
    }
    // When several probes failed, the first in table order is the one reported.
    for (const auto& slot : slots) {
        if (slot.failure) std::rethrow_exception(slot.failure);
    }
    return slots;
}

OrderedJson tool_json(const ToolVersion& tool) {
    OrderedJson j = OrderedJson::object();
    j["name"] = tool.tool;
    j["path"] = utf8_lossy(tool.path);
    j["version"] = utf8_lossy(tool.version);
    return j;
}

}  // namespace

const std::vector<MachineTool>& machine_tools() {
    static const std::vector<MachineTool> tools = {
        {"git", {"--version"}},    {"node", {"--version"}},  {"pnpm", {"--version"}},
        {"npm", {"--version"}},    {"python3", {"--version"}}, {"python", {"--version"}},
        {"rustc", {"--version"}},  {"cargo", {"--version"}}, {"go", {"version"}},
    };
    return tools;
}

std::string_view build_arch() { return kArch; }

std::string canonical_workspace_text(std::string_view workspace) {
    std::string given(workspace);
    // With a null buffer realpath allocates the result, hence the free deleter. It fails for a
    // path that does not exist, and the given text is used instead.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(given.c_str(), nullptr), &std::free);
    return utf8_lossy(resolved ? std::string_view(resolved.get()) : std::string_view(given));
}

Result<OrderedJson> machine_info(const std::optional<std::string>& workspace) {
    std::string shell = utf8_lossy(select_shell().program);
    auto cwd = current_dir();
    if (!cwd) return std::move(cwd).take_error();
    OrderedJson ws = workspace ? OrderedJson(canonical_workspace_text(*workspace)) : OrderedJson(nullptr);
    OrderedJson tools = OrderedJson::array();
    for (const auto& slot : probe_all_tools()) {
        // An empty slot means the tool was not found or gave no version; it is left out, not
        // listed as null.
        if (slot.found) tools.push_back(tool_json(*slot.found));
    }
    OrderedJson info = OrderedJson::object();
    info["os"] = kOs;
    info["arch"] = kArch;
    info["defaultShell"] = shell;
    info["cwd"] = *cwd;
    info["workspace"] = ws;
    info["tools"] = tools;
    return info;
}

}  // namespace vek::shell
