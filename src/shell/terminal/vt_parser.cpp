/*
 * Turns a byte stream into calls on a VtHandler: printed characters, control codes, and finished
 * CSI, ESC and OSC sequences. feed() takes common input in bulk and hands other bytes to byte(),
 * the state machine proper. Both work on the same members (state, parameters, intermediates, OSC
 * text, half-read UTF-8 character), which outlive the call, so a sequence may be split anywhere
 * between two feeds. The bulk paths must therefore leave those members just as byte() would.
 */
#include "shell/terminal/vt_parser.h"

#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "shell/terminal/unicode.h"

namespace vek::shell::term {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kSub = 0x1A;
constexpr std::uint8_t kDel = 0x7F;

bool is_c0(std::uint8_t b) { return b < 0x20; }
bool is_final(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool is_intermediate(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }

// A whole, valid UTF-8 sequence of 2 to 4 bytes at p (its lead byte at least 0x80): its code
// point and length; length 0 when the sequence is invalid or cut off by the end.
std::pair<char32_t, int> whole_utf8(const std::uint8_t* p, const std::uint8_t* end) {
    std::uint8_t b0 = p[0];
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // Leads C0, C1 and F5 up can't begin a valid character and are refused here. E2 82 AC starts
    // with 2, becomes 0x82, then 0x20AC, length 3.
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, cp = b0 & 0x07, min = 0x10000;
    else return {0, 0};
    // Length 0 sends a cut-off character to byte(), which keeps its beginning for the next feed.
    if (end - p < len) return {0, 0};
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, len};
}

bool is_param_byte(std::uint8_t b) { return (b >= '0' && b <= '9') || b == ';' || b == ':'; }

// The end of the run of printable ASCII (0x20..0x7E) that starts at p.
const std::uint8_t* printable_end(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: signed, bytes from 0x80 up are below 0x20 as well.
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(static_cast<char>(kDel));
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i ok = _mm_andnot_si128(_mm_cmpeq_epi8(v, del), _mm_cmpgt_epi8(v, below));
        // One bit for each byte that ends the run, lowest first: if the fourth byte is ESC, bit 3
        // is the lowest set and the result is p + 3.
        unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(ok)) & 0xFFFFu;
        if (stop != 0) return p + __builtin_ctz(stop);
        p += 16;
    }
#endif
    while (p < end && *p >= 0x20 && *p < kDel) ++p;
    return p;
}

}  // namespace

// The fast paths below handle what the state machine would do byte by byte, for the bytes
// that make up most output: runs of printable ASCII, whole UTF-8 characters, and the digits
// and separators of CSI parameters. Anything else goes through byte().
void VtParser::feed(std::string_view bytes, VtHandler& handler) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        // With a character half read, printable ASCII must not jump ahead: ground_utf8 has to
        // print U+FFFD for the broken character first.
        if (state_ == State::Ground && utf8_need_ == 0) {
            const auto* run = p;
            p = printable_end(p, end);
            if (p != run) handler.print_ascii(std::string_view(reinterpret_cast<const char*>(run), p - run));
            if (p == end) break;
            if (*p >= 0x80) {
                auto [cp, len] = whole_utf8(p, end);
                if (len > 0) {
                    handler.print(cp);
                    p += len;
                    continue;
                }
            } else if (*p == kEsc && end - p >= 2 && p[1] == '[') {
                // ESC [ as the state machine takes it: a fresh sequence, then its parameters.
                clear_sequence();
                // An ESC that is the last byte of the input goes through byte() instead, and its
                // '[' is then taken in State::Escape.
                state_ = State::CsiEntry;
                p += 2;
                continue;
            }
        } else if ((state_ == State::CsiEntry || state_ == State::CsiParam) && is_param_byte(*p)) {
            state_ = State::CsiParam;
            if (params_.count == 0) {
                // The first parameter starts, as param_byte starts it for any of these bytes;
                // from here on there is always one.
                params_.count = 1;
                params_.values[0] = {};
                params_.sub_count[0] = 1;
            }
            for (;;) {
                auto digit = static_cast<unsigned>(*p) - '0';
                if (digit < 10) {
                    // A number's digits at once, saturating as param_byte does digit by digit.
                    int i = params_.count - 1;
                    // Digits go to the last sub-value of the last parameter. Starting from the
                    // stored value lets a number cross feeds: "12" then "3" gives 123.
                    auto& v = params_.values[i][params_.sub_count[i] - 1];
                    unsigned acc = v;
                    do {
                        acc = acc * 10u + digit;
                        // Capping after every digit also keeps the next multiplication far from
                        // overflowing acc.
                        if (acc > 0xFFFF) acc = 0xFFFF;
                        if (++p == end) break;
                        digit = static_cast<unsigned>(*p) - '0';
                    } while (digit < 10);
                    v = static_cast<std::uint16_t>(acc);
                    if (p == end) break;
                }
                if (*p == ';') {
                    // A separator beyond kMaxParams opens nothing, so count never passes the
                    // limit.
                    if (params_.count < CsiParams::kMaxParams) {
                        params_.values[params_.count] = {};
                        params_.sub_count[params_.count] = 1;
                        ++params_.count;
                    }
                } else if (*p == ':') {
                    param_byte(*p);
                } else {
                    break;
                }
                if (++p == end) break;
            }
            // The final byte as byte() would take it, without its other cases.
            if (p < end && is_final(*p)) {
                // For ESC [ 1 ; 3 1 m the handler gets the values 1 and 31 with 'm'. The
                // parameters stay valid during the call, as they are cleared only when another
                // sequence begins.
                handler.csi_dispatch(params_, intermediates_, static_cast<char>(*p++));
                state_ = State::Ground;
            }
            // Whatever stopped the loop without being final, such as a control code or an
            // intermediate, is no parameter byte, so the next round passes it to byte() and input
            // still advances.
            continue;
        }
        byte(*p++, handler);
    }
}

void VtParser::clear_sequence() {
    // The old values needn't be wiped, since each slot is zeroed when it is opened. A sequence
    // without parameters is dispatched with a count of 0.
    params_.count = 0;
    param_started_ = false;
    intermediates_.clear();
}

void VtParser::enter_escape() {
    clear_sequence();
    state_ = State::Escape;
}

// Takes only a digit, ';' or ':'. An empty parameter stays 0: ";5" gives 0 and 5.
void VtParser::param_byte(std::uint8_t b) {
    if (params_.count == 0) {
        params_.count = 1;
        params_.values[0] = {};
        params_.sub_count[0] = 1;
    }
    int i = params_.count - 1;
    if (b == ';') {
        if (params_.count < CsiParams::kMaxParams) {
            params_.values[params_.count] = {};
            params_.sub_count[params_.count] = 1;
            ++params_.count;
        }
        return;
    }
    if (b == ':') {
        // A colon adds a sub-value to the same parameter, so "4:3" is one parameter holding 4 and
        // 3.
        if (params_.sub_count[i] < CsiParams::kMaxSub) params_.values[i][params_.sub_count[i]++] = 0;
        return;
    }
    auto& v = params_.values[i][params_.sub_count[i] - 1];
    // 6553 followed by a 6 makes 65536, which is stored as 65535.
    unsigned next = v * 10u + (b - '0');
    v = static_cast<std::uint16_t>(next > 0xFFFF ? 0xFFFF : next);
}

// Collects a character over several calls: utf8_need_ counts the continuation bytes still due, and
// utf8_min_ is the smallest code point allowed for that length, which exposes overlong forms. A
// complete but invalid sequence gives a single U+FFFD.
void VtParser::ground_utf8(std::uint8_t b, VtHandler& handler) {
    if (utf8_need_ > 0) {
        if ((b & 0xC0) == 0x80) {
            utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3F);
            if (--utf8_need_ == 0) {
                bool bad = utf8_cp_ < utf8_min_ || utf8_cp_ > 0x10FFFF || (utf8_cp_ >= 0xD800 && utf8_cp_ <= 0xDFFF);
                handler.print(bad ? kReplacementChar : utf8_cp_);
            }
            return;
        }
        // A sequence cut short: report it and treat this byte afresh.
        utf8_need_ = 0;
        // The count is cleared before byte() runs, or byte() would come straight back here without
        // end. C3 41 thus prints U+FFFD, then 'A'.
        handler.print(kReplacementChar);
        byte(b, handler);
        return;
    }
    if (b < 0x80) {
        handler.print(b);
    } else if ((b & 0xE0) == 0xC0) {
        utf8_cp_ = b & 0x1F, utf8_need_ = 1, utf8_min_ = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        utf8_cp_ = b & 0x0F, utf8_need_ = 2, utf8_min_ = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        utf8_cp_ = b & 0x07, utf8_need_ = 3, utf8_min_ = 0x10000;
    } else {
        // A stray continuation byte, or F8 and above, which can't lead a sequence.
        handler.print(kReplacementChar);
    }
}

void VtParser::byte(std::uint8_t b, VtHandler& handler) {
    // CAN and SUB abandon a sequence in any state: nothing is dispatched, and a half-read
    // character vanishes without U+FFFD.
    if (b == kCan || b == kSub) {
        if (utf8_need_ > 0) utf8_need_ = 0;
        state_ = State::Ground;
        return;
    }
    if (b == kEsc) {
        if (utf8_need_ > 0) {
            utf8_need_ = 0;
            handler.print(kReplacementChar);
        }
        if (state_ == State::OscString) handler.osc_dispatch(osc_);
        enter_escape();
        return;
    }
    switch (state_) {
    case State::Ground:
        // A control code amid a half-read character goes to ground_utf8, which prints U+FFFD and
        // then sends it back here to be executed.
        if (utf8_need_ == 0 && is_c0(b)) handler.execute(b);
        else if (utf8_need_ == 0 && b == kDel) return;
        else ground_utf8(b, handler);
        return;
    case State::Escape:
        // Control codes inside a sequence run at once and leave its state alone. The introducers
        // are tested before the general range 0x30..0x7E, which contains them and would dispatch
        // them as finished escapes.
        if (is_c0(b)) handler.execute(b);
        else if (is_intermediate(b)) intermediates_.push_back(static_cast<char>(b)), state_ = State::EscapeIntermediate;
        else if (b == '[') clear_sequence(), state_ = State::CsiEntry;
        else if (b == ']') osc_.clear(), state_ = State::OscString;
        else if (b == 'P') state_ = State::DcsString;
        else if (b == 'X' || b == '^' || b == '_') state_ = State::IgnoreString;
        else if (b >= 0x30 && b <= 0x7E) handler.esc_dispatch(intermediates_, static_cast<char>(b)), state_ = State::Ground;
        return;
    case State::EscapeIntermediate:
        if (is_c0(b)) handler.execute(b);
        else if (is_intermediate(b)) {
            if (intermediates_.size() < kMaxIntermediates) intermediates_.push_back(static_cast<char>(b));
        } else if (b >= 0x30 && b <= 0x7E) handler.esc_dispatch(intermediates_, static_cast<char>(b)), state_ = State::Ground;
        return;
    case State::CsiEntry:
    case State::CsiParam:
        if (is_c0(b)) handler.execute(b);
        else if ((b >= '0' && b <= '9') || b == ';' || b == ':') param_byte(b), state_ = State::CsiParam;
        else if (b >= 0x3C && b <= 0x3F) {
            // A private marker counts only right after the '['. ESC [ ? 2 5 h reaches the handler
            // with "?" as intermediates, 25 as parameter and 'h'; a marker later on makes the
            // whole sequence ignored.
            if (state_ == State::CsiEntry) intermediates_.push_back(static_cast<char>(b)), state_ = State::CsiParam;
            else state_ = State::CsiIgnore;
        } else if (is_intermediate(b)) {
            if (intermediates_.size() < kMaxIntermediates) intermediates_.push_back(static_cast<char>(b));
            state_ = State::CsiIntermediate;
        } else if (is_final(b)) handler.csi_dispatch(params_, intermediates_, static_cast<char>(b)), state_ = State::Ground;
        return;
    case State::CsiIntermediate:
        if (is_c0(b)) handler.execute(b);
        else if (is_intermediate(b)) {
            // Intermediates beyond the limit are dropped, yet the sequence still runs to its final
            // byte and is dispatched.
            if (intermediates_.size() < kMaxIntermediates) intermediates_.push_back(static_cast<char>(b));
        } else if (b >= 0x30 && b <= 0x3F) state_ = State::CsiIgnore;
        else if (is_final(b)) handler.csi_dispatch(params_, intermediates_, static_cast<char>(b)), state_ = State::Ground;
        return;
    case State::CsiIgnore:
        if (is_c0(b)) handler.execute(b);
        else if (is_final(b)) state_ = State::Ground;
        return;
    case State::OscString:
        if (b == kBel) handler.osc_dispatch(osc_), state_ = State::Ground;
        else if (!is_c0(b) && osc_.size() < kMaxOsc) osc_.push_back(static_cast<char>(b));
        return;
    case State::DcsString:
    case State::IgnoreString:
        // The contents are swallowed, BEL included; only the ESC, CAN and SUB handled above the
        // switch lead out.
        return;
    }
}

}  // namespace vek::shell::term
