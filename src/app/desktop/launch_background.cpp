/*
 * Keeps the window's launch colour as a short "#rrggbb" text file in the application's home
 * folder. store_launch_background validates, normalises and writes it, and read_launch_background
 * passes the file through the same parser, so a damaged file reads as no colour.
 */
#include "app/desktop/launch_background.h"

#include <algorithm>
#include <cctype>

#include "core/files.h"
#include "core/paths.h"

namespace vek::app {
namespace {

constexpr std::string_view kFileName = "launch-background";
constexpr std::size_t kMaxFileBytes = 4096;
constexpr unsigned kFileMode = 0644;
constexpr unsigned kFolderMode = 0777;

std::string_view trim(std::string_view s) {
    // The cast is needed because isspace is undefined for negative char values, which non-ASCII
    // bytes can have.
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Takes exactly "#" and six hex digits, with blanks around them allowed; the short "#abc" form is
// refused. For "#1a2B3c" the pairs start at 1, 3 and 5 and give 26, 43 and 60.
std::optional<Rgb> parse_hex_color(std::string_view text) {
    text = trim(text);
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    Rgb rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
        int hi = hex_value(text[1 + 2 * i]);
        int lo = hex_value(text[2 + 2 * i]);
        if (hi < 0 || lo < 0) return std::nullopt;
        rgb[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return rgb;
}

std::optional<std::string> launch_background_path() {
    auto home = app_home_dir();
    if (!home) return std::nullopt;
    return join_path(*home, kFileName);
}

std::optional<Rgb> read_launch_background() {
    auto path = launch_background_path();
    if (!path) return std::nullopt;
    auto text = read_regular_file(*path, kMaxFileBytes);
    if (!text) return std::nullopt;
    return parse_hex_color(*text);
}

// The colour is checked before the path, so bad input is reported even when there is no home
// folder.
Result<Rgb> store_launch_background(std::string_view color) {
    auto rgb = parse_hex_color(color);
    if (!rgb) return bare_error("invalid color: " + std::string(color));
    auto path = launch_background_path();
    if (!path) return bare_error("app data dir unavailable");
    // " #1A2B3C " is stored as "#1a2b3c", one spelling per colour, which lets the comparison below
    // work on plain text.
    std::string stored(trim(color));
    std::transform(stored.begin(), stored.end(), stored.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // An unchanged colour returns early and leaves the file untouched; an unreadable or missing
    // file falls through to the write.
    auto current = read_regular_file(*path, kMaxFileBytes);
    if (current && trim(*current) == stored) return *rgb;
    auto folder = path->substr(0, path->rfind('/'));
    if (auto made = create_dirs(folder, kFolderMode); !made) return std::move(made).take_error();
    // A reader sees the old colour or the new one, never part of a write.
    if (auto written = write_file_atomic(*path, stored, kFileMode); !written) return std::move(written).take_error();
    return *rgb;
}

}  // namespace vek::app
