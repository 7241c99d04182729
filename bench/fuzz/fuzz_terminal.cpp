// libFuzzer target: the terminal core (VT parser and grid) takes any bytes from a program.
// The input is <rows byte> <cols byte> <split byte> <bytes>: a screen of 1-64 rows and 1-200
// columns is fed the bytes in pieces (so sequences cut between reads are covered), resized
// half-way, and every screen and history row is then read back as plain and coloured text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/terminal/grid_render.h"
#include "shell/terminal/terminal.h"

namespace {

using namespace vek::shell;

constexpr std::size_t kHistory = 64;

void read_back(const term::Terminal& t) {
    for (int line = -t.history_size(); line < t.screen_lines(); ++line) {
        grid_row_text(t, line);
        grid_row_ansi(t, line);
    }
    auto cursor = t.cursor();
    if (cursor.line < 0 || cursor.line >= t.screen_lines() || cursor.col < 0 || cursor.col > t.columns()) {
        __builtin_trap();
    }
    grid_rows(t, -t.history_size(), t.screen_lines());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    auto rows = static_cast<std::uint16_t>(1 + data[0] % 64);
    auto cols = static_cast<std::uint16_t>(1 + data[1] % 200);
    std::size_t piece = 1 + data[2] % 17;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 3, size - 3);

    std::string title;
    term::Terminal terminal(rows, cols, kHistory, [&](term::TerminalEvent e) {
        if (e.kind == term::TerminalEvent::Kind::TitleSet) title = e.text;
    });
    std::size_t half = bytes.size() / 2;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        if (at <= half && half < at + piece) terminal.resize(static_cast<std::uint16_t>(1 + (rows * 7) % 64),
                                                             static_cast<std::uint16_t>(1 + (cols * 3) % 200));
        terminal.feed(bytes.substr(at, piece));
    }
    read_back(terminal);
    display_rows(title, cols);
    return 0;
}
