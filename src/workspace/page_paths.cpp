// The raw-bytes token of page paths: standard base64 with the URL-safe alphabet and no
// padding, so the token holds no "/" that a caller splitting the path could cut it at.
#include "workspace/page_paths.h"

#include <algorithm>

#include "core/base64.h"
#include "core/paths.h"
#include "core/text.h"

namespace vek::workspace {

namespace {

constexpr std::string_view kRawMarker{"\0vek-raw:", 9};

std::string to_url_alphabet(std::string text) {
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

std::string from_url_alphabet(std::string_view token) {
    std::string text(token);
    std::replace(text.begin(), text.end(), '-', '+');
    std::replace(text.begin(), text.end(), '_', '/');
    while (text.size() % 4 != 0) text.push_back('=');
    return text;
}

}  // namespace

std::string path_for_page(std::string_view raw) {
    std::string shown = display_path(raw);
    if (is_valid_utf8(raw)) return shown;
    return shown + std::string(kRawMarker) + to_url_alphabet(base64_encode(raw));
}

std::string path_from_page(std::string_view text) {
    auto at = text.find(kRawMarker);
    if (at == std::string_view::npos) return std::string(text);
    auto raw = base64_decode(from_url_alphabet(text.substr(at + kRawMarker.size())));
    if (!raw || display_path(*raw) != text.substr(0, at)) return std::string(text);
    return *raw;
}

}  // namespace vek::workspace
