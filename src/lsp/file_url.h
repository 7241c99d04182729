// file: URLs of absolute paths and back. A URL a server sends is decoded and encoded again
// before it keys anything, so two spellings of one file (escaped or not) meet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vek::lsp {

// "file:///a%20b/c.ts" for "/a b/c.ts"; nothing for a relative path.
std::optional<std::string> file_url_from_path(const std::string& path);
// The same for a directory, ending in "/".
std::optional<std::string> directory_url_from_path(const std::string& path);
// The path of a file: URL (percent escapes decoded); nothing for other URLs.
std::optional<std::string> path_from_file_url(std::string_view url);
// The serialised form used as a key: file URLs re-encoded from their path, others unchanged.
std::string normalize_url_text(std::string_view url);
// The path component of a URL exactly as written (escapes kept).
std::string url_path_as_written(std::string_view url);

}  // namespace vek::lsp
