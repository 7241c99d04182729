// Two probes of the machine for the agents: a snapshot of the processes using the most
// memory (with sums per application) and the version text of a command-line tool.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::shell {

struct ProcessRow {
    std::string name;
    std::string command;
    std::uint64_t rss_bytes = 0;
    std::int32_t pid = 0;
};

struct AppGroup {
    std::string name;
    std::uint64_t rss_bytes = 0;
    std::uint64_t process_count = 0;
};

inline constexpr std::uint64_t kSnapshotDefaultLimit = 10;
inline constexpr std::uint64_t kSnapshotMaxLimit = 50;

std::optional<ProcessRow> parse_ps_line(std::string_view line);
std::string process_display_name(std::string_view command);
// The snapshot object built from "ps" output (rows and groups, sorted and cut to limit).
OrderedJson snapshot_from_ps_output(std::string_view ps_output, std::uint64_t limit);
// Runs "ps"; the error is "INTERNAL: failed to collect the process list: <detail>".
Result<OrderedJson> process_snapshot(std::optional<std::uint64_t> limit);

struct ToolVersion {
    std::string tool;
    std::string path;
    std::string version;
};

std::string trim_trailing_digits(std::string_view text);
// The version distilled from a tool's output (stdout when not empty, else stderr).
std::optional<std::string> version_from_output(std::string_view tool, std::string_view out, std::string_view err);
// A tool gets this long to print its version; one that takes longer is left out, as is one
// whose process group still holds the output open. Only the first line is read, so the
// output kept is small.
inline constexpr std::chrono::seconds kToolProbeTimeLimit{10};
inline constexpr std::size_t kToolProbeMaxOutput = 64 * 1024;

std::optional<ToolVersion> probe_tool_version(std::string_view tool, const std::vector<std::string>& args);

}  // namespace vek::shell
