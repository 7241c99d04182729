/*
 * Converts absolute paths to file URLs and back, one byte at a time and without shared state.
 * encode_path writes all the URLs made from paths here, including those of normalize_url_text,
 * which first decodes a file URL with path_from_file_url. Since the escaping is decided in one
 * place, two spellings of one path end as the same text.
 */
#include "lsp/file_url.h"

#include <cctype>

namespace vek::lsp {
namespace {

// Bytes from 128 up, spaces, '%', '?' and '#' fall through to false and get escaped. '/' is kept
// because it separates the path's parts.
bool keep_unescaped(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~': case '/': case '!': case '$': case '&': case '\'':
        case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
            return true;
        default:
            return false;
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string encode_path(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    // The loop variable is unsigned so that c >> 4 stays within 0 to 15 for bytes above 127. A
    // space (0x20) gives digits 2 and 0, so "%20".
    for (unsigned char c : path) {
        if (keep_unescaped(c)) out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> file_url_from_path(const std::string& path) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    return encode_path(path);
}

std::optional<std::string> directory_url_from_path(const std::string& path) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    return encode_path(path.back() == '/' ? path : path + "/");
}

std::string url_path_as_written(std::string_view url) {
    auto scheme = url.find("://");
    // A URL without "://" yields all that follows its first colon, so "untitled:One" gives "One";
    // text without a colon comes back whole.
    if (scheme == std::string_view::npos) {
        auto colon = url.find(':');
        return std::string(colon == std::string_view::npos ? url : url.substr(colon + 1));
    }
    auto rest = url.substr(scheme + 3);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return "";
    rest = rest.substr(slash);
    auto end = rest.find_first_of("?#");
    return std::string(rest.substr(0, end));
}

std::optional<std::string> path_from_file_url(std::string_view url) {
    constexpr std::string_view prefix = "file://";
    if (url.size() < prefix.size()) return std::nullopt;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return std::nullopt;
    auto rest = url.substr(prefix.size());
    // Only local files: an empty host or "localhost".
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    auto encoded = rest.substr(slash);
    // The query and fragment are cut before decoding, so an escaped "%3F" remains a '?' within the
    // path.
    encoded = encoded.substr(0, encoded.find_first_of("?#"));
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            // A cut-off or non-hex escape gives -1, and its '%' is then copied as an ordinary
            // character. "%41" gives 4 * 16 + 1 = 65, which is 'A'.
            int hi = i + 1 < encoded.size() ? hex_value(encoded[i + 1]) : -1;
            int lo = i + 2 < encoded.size() ? hex_value(encoded[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += encoded[i];
    }
    return out;
}

std::string normalize_url_text(std::string_view url) {
    if (auto path = path_from_file_url(url)) return encode_path(*path);
    return std::string(url);
}

}  // namespace vek::lsp
