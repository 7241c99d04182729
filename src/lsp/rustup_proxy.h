// rustup installs every tool name it knows (rust-analyzer among them) as a proxy: a link to,
// or a copy of, rustup itself, which runs the tool of the current toolchain or fails when that
// component was never added. A proxy alone therefore proves nothing; rustup is asked.
#pragma once

#include <chrono>
#include <string>

namespace vek::lsp {

// rustup answers "which <tool>" within this time, or the tool counts as missing.
inline constexpr int kRustupWhichLimitMs = 10000;

// Whether the file at `path` is rustup itself (a proxy rustup made for a tool).
bool is_rustup_proxy(const std::string& path);

// Whether the toolchain behind the proxy at `path` has the tool it stands for.
bool rustup_tool_installed(const std::string& path);

// An answer of rustup_tool_installed is reused this long for the same proxy file and PATH:
// choosing and listing servers asks for every server on every call.
inline constexpr auto kRustupAnswerLifetime = std::chrono::seconds(5);

// rustup_tool_installed through the short-lived answers; `search_path` is the PATH the proxy
// was found on.
bool rustup_tool_installed_cached(const std::string& path, const std::string& search_path);

// Drops every kept answer: a server install may have added the component.
void forget_rustup_answers();

}  // namespace vek::lsp
