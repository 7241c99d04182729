// rustup installs every tool name it knows (rust-analyzer among them) as a proxy: a link to,
// or a copy of, rustup itself, which runs the tool of the current toolchain or fails when that
// component was never added. A proxy alone therefore proves nothing; rustup is asked.
#pragma once

#include <string>

namespace vek::lsp {

// rustup answers "which <tool>" within this time, or the tool counts as missing.
inline constexpr int kRustupWhichLimitMs = 10000;

// Whether the file at `path` is rustup itself (a proxy rustup made for a tool).
bool is_rustup_proxy(const std::string& path);

// Whether the toolchain behind the proxy at `path` has the tool it stands for.
bool rustup_tool_installed(const std::string& path);

}  // namespace vek::lsp
