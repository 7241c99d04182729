// A DEC/ANSI escape-sequence parser (the VT500 state machine) over UTF-8 input.
// It keeps its state between feeds, so sequences and characters split across reads are
// whole, and reports printable characters, C0 controls and complete sequences to a handler.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vek::shell::term {

// CSI parameters; each parameter may carry colon-separated sub-parameters (SGR 38:2::r:g:b).
struct CsiParams {
    static constexpr int kMaxParams = 16;
    static constexpr int kMaxSub = 6;
    std::array<std::array<std::uint16_t, kMaxSub>, kMaxParams> values{};
    std::array<std::uint8_t, kMaxParams> sub_count{};  // values per parameter, at least 1
    int count = 0;

    // Parameter i's first value, or `fallback` when absent or 0.
    int get(int i, int fallback) const {
        if (i >= count || values[i][0] == 0) return fallback;
        return values[i][0];
    }
    // Parameter i's first value as given (0 when absent).
    int raw(int i) const { return i < count ? values[i][0] : 0; }
};

class VtHandler {
public:
    virtual ~VtHandler() = default;
    virtual void print(char32_t c) = 0;
    // A run of printable ASCII (0x20..0x7E); the bulk of terminal output.
    virtual void print_ascii(std::string_view run) {
        for (char c : run) print(static_cast<unsigned char>(c));
    }
    virtual void execute(std::uint8_t c0) = 0;
    virtual void csi_dispatch(const CsiParams& params, std::string_view intermediates, char final_byte) = 0;
    virtual void esc_dispatch(std::string_view intermediates, char final_byte) = 0;
    virtual void osc_dispatch(std::string_view data) = 0;
};

class VtParser {
public:
    void feed(std::string_view bytes, VtHandler& handler);

private:
    enum class State : std::uint8_t {
        Ground, Escape, EscapeIntermediate, CsiEntry, CsiParam, CsiIntermediate, CsiIgnore,
        OscString, DcsString, IgnoreString,
    };
    static constexpr std::size_t kMaxOsc = 4096;
    static constexpr std::size_t kMaxIntermediates = 2;

    void byte(std::uint8_t b, VtHandler& handler);
    void ground_utf8(std::uint8_t b, VtHandler& handler);
    void clear_sequence();
    void param_byte(std::uint8_t b);
    void enter_escape();

    State state_ = State::Ground;
    CsiParams params_;
    bool param_started_ = false;
    std::string intermediates_;
    std::string osc_;
    // UTF-8 decoding in the ground state.
    char32_t utf8_cp_ = 0;
    int utf8_need_ = 0;
    char32_t utf8_min_ = 0;
};

}  // namespace vek::shell::term
