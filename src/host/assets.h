// The embedded web bundle: every file of the built interface, gzip-compressed into the
// executable at build time, with the SHA-256 of each script for the page's policy.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vek::host {

struct Asset {
    std::string_view path;  // "/index.html"
    std::string_view mime;
    std::span<const unsigned char> gz;  // gzip-compressed content
    std::string_view sha256_b64;        // scripts only, else empty
};

std::span<const Asset> embedded_assets();
const Asset* find_asset(std::string_view path);
// One base64 SHA-256 per script asset, for the 'sha256-…' sources of script-src.
std::vector<std::string> script_hashes();
// Decompressed content of an asset.
std::optional<std::string> asset_content(const Asset& asset);

}  // namespace vek::host
