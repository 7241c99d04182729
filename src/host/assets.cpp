/*
 * Finds an embedded file by its exact path, collects the hashes of those that have one, and
 * unpacks a file's gzip bytes into a string.
 */
#include "host/assets.h"

#include <zlib.h>

namespace vek::host {

const Asset* find_asset(std::string_view path) {
    for (const auto& a : embedded_assets()) {
        if (a.path == path) return &a;
    }
    return nullptr;
}

std::vector<std::string> script_hashes() {
    std::vector<std::string> out;
    for (const auto& a : embedded_assets()) {
        if (!a.sha256_b64.empty()) out.emplace_back(a.sha256_b64);
    }
    return out;
}

std::optional<std::string> asset_content(const Asset& asset) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    zs.next_in = const_cast<Bytef*>(asset.gz.data());
    zs.avail_in = static_cast<uInt>(asset.gz.size());
    std::string out;
    char buf[65536];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        // Content that is cut short ends here too: with no input left, inflate returns Z_BUF_ERROR
        // and the partial text is dropped.
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            return std::nullopt;
        }
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc != Z_STREAM_END);
    inflateEnd(&zs);
    return out;
}

}  // namespace vek::host
