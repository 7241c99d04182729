// The desktop automation commands: act, wait, thumbnails, screenshots, input, describe,
// applications, launch and the probe. Each body runs on the blocking pool and sleeps there.
#include "gui/gui_commands.h"
#include "ipc/result_answer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <X11/Xatom.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "core/base64.h"
#include "core/runtime.h"
#include "core/text.h"
#include "gui/accessibility.h"
#include "gui/app_lookup.h"
#include "gui/helper_process.h"
#include "gui/input.h"
#include "gui/refs.h"
#include "gui/screen.h"
#include "gui/ui_text.h"
#include "gui/x11_display.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "workspace/media/image_fit.h"

// Carries out the desktop automation commands and registers them with the command table. A
// registered handler first offers the call to the helper process; if that gives no answer, it
// decodes the arguments and runs a body on the blocking pool. The bodies find their target by
// element ref, by application or by a point in an earlier screenshot, act through the
// accessibility layer or the input device, and report the effect. Checking an effect depends on
// order: pixels and values are read before the action and compared after it. Each screenshot
// records a frame, whose id lets later calls turn image pixels into screen positions.
extern char** environ;

namespace vek::gui {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Times counted from the start of the check, not pauses between captures.
constexpr std::array<int, 4> kCheckOffsetsMs = {60, 160, 320, 520};
// Pauses that add up, so the reads happen after about 60, 160 and 320 ms plus the time the reads
// take.
constexpr std::array<int, 3> kReadBackPausesMs = {60, 100, 160};
constexpr auto kKeyboardFocusPause = 80ms;
constexpr auto kAppByPidLimit = std::chrono::seconds(3);
constexpr std::size_t kActLabelChars = 40;
constexpr std::size_t kReadBackChars = 80;
constexpr std::uint64_t kWaitDefaultMs = 5000;
constexpr std::uint64_t kWaitMinMs = 200;
constexpr std::uint64_t kWaitMaxMs = 10000;
constexpr auto kWaitPoll = 150ms;
// Elements that one search of the tree may visit; each polling round starts with a full budget.
constexpr std::size_t kWaitVisitBudget = 8000;
constexpr std::uint32_t kThumbWidth = 360;
constexpr int kThumbQuality = 60;
constexpr std::int32_t kZoomMargin = 12;
// How many pixels a region may stick out on each side and still count as inside its window.
constexpr std::int64_t kRegionTolerance = 2;
constexpr std::uint64_t kInputWaitDefaultMs = 500;
constexpr std::uint64_t kInputWaitMaxMs = 30000;
constexpr std::int32_t kScrollDefault = 3;
constexpr std::int32_t kScrollLimit = 100;
constexpr std::uint32_t kDragDurationMs = 150;
constexpr auto kWmctrlLimit = std::chrono::seconds(10);

// Compares the window's pixels at fixed offsets after an action: the first difference wins.
std::optional<bool> screen_changed(const Rect& frame, const std::vector<std::uint8_t>& before) {
    // Sleeping until offsets from one fixed start keeps slow captures from pushing the later
    // checks back.
    auto start = Clock::now();
    std::optional<bool> changed;
    for (int offset : kCheckOffsetsMs) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(offset));
        auto after = capture_screen_region(frame);
        // A failed capture proves nothing, so it is skipped. The result stays empty only when
        // every capture failed; one equal capture is enough to turn it into false.
        if (!after) continue;
        if (*after != before) return true;
        changed = false;
    }
    return changed;
}

// The pixels can be compared only with a new capture of the same rectangle, so the two are kept
// together.
struct BeforeCapture {
    Rect frame;
    std::vector<std::uint8_t> pixels;
};

// Any step that fails gives none, and gui_act_body then acts without a screen check.
std::optional<BeforeCapture> capture_app_window(std::uint32_t pid) {
    auto app = application_by_pid(pid, kAppByPidLimit);
    if (!app) return std::nullopt;
    auto frame = app_main_window_frame(*app);
    if (!frame) return std::nullopt;
    auto pixels = capture_screen_region(*frame);
    if (!pixels) return std::nullopt;
    return BeforeCapture{*frame, std::move(*pixels)};
}

// ---- gui_act ----

enum class ReadBack { Matches, Differs, Unchanged, Unavailable };
// The value is filled only for Differs, the one outcome whose text is shown.
struct ReadBackOutcome {
    ReadBack kind = ReadBack::Unavailable;
    std::string value;
};

// Only a match ends the loop early. Any other outcome is replaced by the next try, so the last
// reading decides, and a value that arrives late can still count as a match.
ReadBackOutcome read_back_value(const std::string& ref, const std::string& action, const std::string& written,
                                const std::optional<std::string>& before) {
    ReadBackOutcome outcome;
    for (int pause : kReadBackPausesMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        // Resolved again on each try, because a GuiElement holds values read once and would keep
        // showing the old text.
        auto element = resolve_gui_ref(ref);
        if (!element || !element->value) {
            outcome = {ReadBack::Unavailable, {}};
            continue;
        }
        const std::string& value = *element->value;
        if (action == "set_value") {
            // White space at the ends is ignored: "abc" written and "abc" with a line break read
            // back still match.
            bool same = value == written || trim_unicode(value) == trim_unicode(written);
            outcome = same ? ReadBackOutcome{ReadBack::Matches, {}} : ReadBackOutcome{ReadBack::Differs, value};
        } else if (written.empty()) {
            outcome = {ReadBack::Matches, {}};
        } else if (before && value == *before) {
            // Tested before the search below: a field that held "cat" and still holds just "cat"
            // after typing "cat" is unchanged, although it contains the text.
            outcome = {ReadBack::Unchanged, {}};
        } else if (value.find(written) != std::string::npos) {
            // Inserted text may stand anywhere among what the field already held, so containing it
            // is enough.
            outcome = {ReadBack::Matches, {}};
        } else {
            outcome = {ReadBack::Differs, value};
        }
        if (outcome.kind == ReadBack::Matches) break;
    }
    return outcome;
}

std::string read_back_note(const ReadBackOutcome& o) {
    switch (o.kind) {
        case ReadBack::Matches: return "; read back ok";
        case ReadBack::Differs: return "; read back " + quote_ui_text(sanitize_ui_text(o.value, kReadBackChars));
        case ReadBack::Unchanged: return "; value unchanged";
        case ReadBack::Unavailable: return "; read back unavailable";
    }
    return {};
}

// These names go to perform_action as they are. "press" is listed too, but gui_act_body handles it
// earlier because of its fallback to "select".
constexpr std::array<std::string_view, 11> kElementActions = {
    "press", "focus", "blur", "toggle", "select", "expand", "collapse", "show_menu", "increment", "decrement",
    "scroll_into_view"};

bool is_element_action(const std::string& a) {
    return std::find(kElementActions.begin(), kElementActions.end(), a) != kElementActions.end();
}

// Text writes are checked by reading the value back instead. An unknown action answers true here,
// so a capture may be taken before gui_act_body rejects it.
bool captures_before_act(const std::string& action) {
    return action != "set_value" && action != "type_text" && action != "blur" && action != "focus" &&
           action != "scroll_into_view";
}

std::string keyboard_fallback(const GuiElement& element, const ActArgs& args, std::optional<std::uint32_t> pid,
                              const std::string& value, const std::optional<std::string>& before) {
    auto front = bounded_platform_call();
    // Keyboard events go to whatever holds the focus, so typing is allowed only when the front
    // process is known and is the element's own. Otherwise the text could land in another
    // application.
    if (!pid || !front || *front != *pid) {
        return "; value unchanged (the field ignored the accessibility insert and its app is not in front, so keyboard "
               "typing was not attempted)";
    }
    (void)perform_action(element, "focus");
    // Gives the focus request time to take effect before the first key is sent.
    std::this_thread::sleep_for(kKeyboardFocusPause);
    auto device = input_device();
    if (!device || !device->type_characters(value)) return "; value unchanged";
    // Compared with the value from before the first attempt, so the note covers the whole action.
    auto again = read_back_value(args.ref, args.action, value, before);
    return "; typed with keyboard events (the field ignored the accessibility insert)" + read_back_note(again);
}

// ---- gui_input ----

std::optional<Modifier> modifier_named(const std::string& lowered) {
    // Expects lower case; parse_chord lowers each part before it asks.
    if (lowered == "shift") return Modifier::Shift;
    if (lowered == "ctrl" || lowered == "control") return Modifier::Control;
    if (lowered == "alt" || lowered == "opt" || lowered == "option") return Modifier::Alt;
    // "cmd" stands for the Super key here, not for Control: "cmd+a" presses Super and A.
    if (lowered == "cmd" || lowered == "command" || lowered == "win" || lowered == "super" || lowered == "meta") {
        return Modifier::Super;
    }
    return std::nullopt;
}

std::optional<Key> key_named(const std::string& lowered) {
    // Built once, on the first call. "space" needs a name because parse_chord trims a literal
    // blank away.
    static const std::vector<std::pair<std::vector<std::string_view>, NamedKey>> table = {
        {{"enter", "return"}, NamedKey::Return}, {{"esc", "escape"}, NamedKey::Escape},
        {{"backspace"}, NamedKey::Backspace},     {{"tab"}, NamedKey::Tab},
        {{"space"}, NamedKey::Space},             {{"del", "delete"}, NamedKey::Delete},
        {{"insert"}, NamedKey::Insert},           {{"up", "arrowup"}, NamedKey::Up},
        {{"down", "arrowdown"}, NamedKey::Down},  {{"left", "arrowleft"}, NamedKey::Left},
        {{"right", "arrowright"}, NamedKey::Right}, {{"home"}, NamedKey::Home},
        {{"end"}, NamedKey::End},                 {{"pgup", "pageup"}, NamedKey::PageUp},
        {{"pgdn", "pagedown"}, NamedKey::PageDown},
    };
    for (const auto& [names, key] : table) {
        for (auto n : names) {
            if (lowered == n) return key;
        }
    }
    return std::nullopt;
}

// "f" and 1 to 24 read as an unsigned 8-bit number (leading zeros and one "+" allowed).
std::optional<Key> function_key(const std::string& lowered) {
    // A lone "f" is left for single_character, which reads it as the letter.
    if (lowered.size() < 2 || lowered[0] != 'f') return std::nullopt;
    std::string_view digits(lowered);
    digits.remove_prefix(1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Stopping above 255 keeps the sum small however many digits follow.
        if (value > 255) return std::nullopt;
    }
    // "f25" ends here with none, and since no later rule accepts it, parse_chord reports an
    // unknown key.
    if (value < 1 || value > 24) return std::nullopt;
    return FunctionKey{static_cast<int>(value)};
}

// Accepts text of exactly one code point. A letter followed by a separate combining accent is two
// and is refused.
std::optional<char32_t> single_character(const std::string& part) {
    std::string valid = utf8_lossy(part);
    if (valid.empty()) return std::nullopt;
    unsigned char lead = static_cast<unsigned char>(valid[0]);
    // The first byte tells how long the sequence is; any size other than that means further
    // characters follow.
    std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (valid.size() != len) return std::nullopt;
    // Keeps the payload bits of the lead byte, then appends six bits per following byte. For the
    // bytes C3 A9 that is 0x03, then 0x03 << 6 | 0x29 = 0xE9.
    char32_t cp = lead < 0x80 ? lead : lead < 0xE0 ? (lead & 0x1F) : lead < 0xF0 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (valid[k] & 0x3F);
    return cp;
}

}  // namespace

// Splits at "+" and trims each part. Empty parts are dropped, so "cmd++a" reads like "cmd+a", and
// text without any part is an error.
Result<Chord> parse_chord(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = text.find('+', start);
        std::string part = trim_unicode(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        if (!part.empty()) parts.push_back(std::move(part));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    if (parts.empty()) return invalid_argument("key requires text, e.g. \"cmd+a\" or \"Return\"");
    Chord chord;
    // Everything before the last part must be a modifier. A modifier standing alone is therefore
    // taken as the key and rejected as unknown.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string lowered = unicode_lower(parts[i]);
        auto m = modifier_named(lowered);
        if (!m) return invalid_argument("unknown modifier key " + lowered);
        chord.modifiers.push_back(*m);
    }
    const std::string& last = parts.back();
    std::string lowered = unicode_lower(last);
    // Function keys and names are tried in lower case before single characters, so "RETURN" finds
    // its key.
    if (auto f = function_key(lowered)) {
        chord.key = *f;
    } else if (auto k = key_named(lowered)) {
        chord.key = *k;
    } else if (auto c = single_character(last)) {
        // Taken from the part as written, so "A" and "a" stay different characters.
        chord.key = *c;
    } else {
        return invalid_argument("unknown key " + last);
    }
    return chord;
}

namespace {

// With neither a name nor a process id there is no target window, and the callers then skip the
// screen check or ask for a place.
std::optional<Rect> target_app_window(const std::optional<std::string>& app, std::optional<std::uint32_t> pid) {
    if (!app && !pid) return std::nullopt;
    auto found = find_application(app, pid);
    if (!found) return std::nullopt;
    return app_main_window_frame(*found);
}

// "move" is left out, so moving the pointer answers null for "changed".
bool input_can_change_screen(const std::string& action) {
    return action == "click" || action == "double_click" || action == "right_click" || action == "drag" ||
           action == "type" || action == "key" || action == "scroll";
}

// Sources are tried in a fixed order: a ref, then direct screen coordinates, then for a scroll the
// application's main window, and last a point in a screenshot. A ref therefore wins over x and y
// given with it.
Result<ScreenPoint> input_place(const InputArgs& args) {
    if (args.ref) {
        std::string ref = normalize_ref(*args.ref);
        // The recorded entry supplies the owning process, while the live element supplies the
        // present position.
        auto entry = find_ref_entry(ref);
        auto element = resolve_gui_ref(ref);
        if (!element) return std::move(element).take_error();
        if (!element->bounds || element->bounds->width == 0 || element->bounds->height == 0) {
            return bare_error(ref +
                              " has no on-screen position right now (it may be scrolled out of view). Nothing was sent. "
                              "Try scroll_into_view on it first.");
        }
        if (entry) {
            auto window = window_frame_of_pid(entry->pid);
            // The centre is the point that gets the event, so it has to lie within the window.
            // Without an entry or a known window frame this check is skipped.
            if (window && !centre_inside_frame(*element->bounds, window)) {
                return bare_error(ref +
                                  " is outside its window's visible area (scrolled out of view). Nothing was sent. Use "
                                  "scroll_into_view on it, or scroll the list, then try again.");
            }
        }
        return ScreenPoint{static_cast<std::int32_t>(centre_x(*element->bounds)),
                           static_cast<std::int32_t>(centre_y(*element->bounds))};
    }
    // Both coordinates are needed; with one missing, the next rules apply.
    if (args.logical.value_or(false) && args.x && args.y) {
        return ScreenPoint{round_saturate_i32(*args.x), round_saturate_i32(*args.y)};
    }
    // Applies only when x and y are both absent. A scroll with just one of them goes on to the
    // screenshot lookup.
    if (args.action == "scroll" && !args.x && !args.y) {
        auto window = target_app_window(args.app, args.pid);
        if (!window) {
            return invalid_argument(
                "scroll needs a place: pass ref (the list or any element in it), x / y from a screenshot, or app to "
                "scroll its main window");
        }
        return ScreenPoint{static_cast<std::int32_t>(centre_x(*window)), static_cast<std::int32_t>(centre_y(*window))};
    }
    return resolve_input_place(args.frame, args.x, args.y);
}

// The place is settled before any event is sent. The last branch handles "scroll", the only other
// action that run_input_action passes on to this method.
Result<std::string> run_pointer_action(InputDevice& device, const InputArgs& args) {
    auto place = input_place(args);
    if (!place) return std::move(place).take_error();
    Result<void> done;
    if (args.action == "move") {
        done = device.move_pointer(place->x, place->y);
    } else if (args.action == "click") {
        done = device.click_at(place->x, place->y, PointerButton::Left, 1);
    } else if (args.action == "double_click") {
        done = device.click_at(place->x, place->y, PointerButton::Left, 2);
    } else if (args.action == "right_click") {
        done = device.click_at(place->x, place->y, PointerButton::Right, 1);
    } else {
        // The limit turns 500 into 100, and it also makes the negations below free of overflow.
        std::int32_t amount = std::clamp(args.scroll_amount.value_or(kScrollDefault), -kScrollLimit, kScrollLimit);
        std::string direction = args.scroll_direction.value_or("down");
        std::int32_t h = 0, v = 0;
        if (direction == "up") {
            // Up and left are negative. A negative amount flips that: "up" with -5 gives v = 5,
            // which scrolls down.
            v = -amount;
        } else if (direction == "down") {
            v = amount;
        } else if (direction == "left") {
            h = -amount;
        } else if (direction == "right") {
            h = amount;
        } else {
            return invalid_argument("scroll_direction must be one of up/down/left/right, got " + direction);
        }
        done = device.scroll_at(place->x, place->y, h, v);
    }
    if (!done) return std::move(done).take_error();
    // Reports the final screen position, which may differ from the x and y the caller sent.
    return args.action + " @ (" + std::to_string(place->x) + ", " + std::to_string(place->y) + ")";
}

Result<std::string> run_input_action(InputDevice& device, const InputArgs& args) {
    const std::string& action = args.action;
    if (action == "key") {
        std::string text = args.text.value_or("");
        // Missing text becomes an empty string, which parse_chord answers with its own hint.
        auto chord = parse_chord(text);
        if (!chord) return std::move(chord).take_error();
        auto done = chord->modifiers.empty() ? device.press_key(chord->key) : device.press_key_chord(chord->modifiers, chord->key);
        if (!done) return std::move(done).take_error();
        return "pressed " + text;
    }
    if (action == "type") {
        if (!args.text || args.text->empty()) return invalid_argument("type requires text");
        if (auto done = device.type_characters(*args.text); !done) return std::move(done).take_error();
        std::size_t chars = 0;
        // Counts code points by skipping UTF-8 continuation bytes, so a two-byte "é" counts as
        // one.
        for (unsigned char c : utf8_lossy(*args.text)) chars += (c & 0xC0) != 0x80;
        return "typed " + std::to_string(chars) + " characters";
    }
    if (action == "drag") {
        // Both ends are resolved against the same frame before the drag starts, so a bad end point
        // sends nothing.
        auto from = resolve_input_place(args.frame, args.x, args.y);
        if (!from) return std::move(from).take_error();
        auto to = resolve_input_place(args.frame, args.x2, args.y2);
        if (!to) return std::move(to).take_error();
        if (auto done = device.drag_pointer(from->x, from->y, to->x, to->y, PointerButton::Left, kDragDurationMs); !done) {
            return std::move(done).take_error();
        }
        return "dragged (" + std::to_string(from->x) + ", " + std::to_string(from->y) + ") \u2192 (" +
               std::to_string(to->x) + ", " + std::to_string(to->y) + ")";
    }
    if (action == "move" || action == "click" || action == "double_click" || action == "right_click" || action == "scroll") {
        return run_pointer_action(device, args);
    }
    return invalid_argument("unknown action " + action +
                            ". Available: click/double_click/right_click/move/drag/scroll/key/type/wait");
}

// ---- gui_wait_for ----

std::optional<GuiElement> find_element_with_text(const GuiElement& element, const std::string& text, std::size_t& budget) {
    // The budget is shared by reference across the whole recursion, so one large branch can use it
    // up for those after it. At zero the search ends as if nothing was found.
    if (budget == 0) return std::nullopt;
    --budget;
    // An invisible element rules out everything beneath it as well.
    if (!element.visible) return std::nullopt;
    // A secret entry is never searched.
    if (!is_password_field(element)) {
        // The text must already be in lower case, because only the fields are lowered here.
        for (const auto* field : {&element.name, &element.value, &element.description}) {
            if (!*field || unicode_lower(**field).find(text) == std::string::npos) continue;
            // A window or application whose own text matches is not an answer; its other fields
            // are skipped and the search goes on among its children.
            if (element.role != GuiRole::Window && element.role != GuiRole::Application) return element;
            break;
        }
    }
    // An element whose children cannot be read counts as having no match, so the rest of the tree
    // is still searched.
    auto children = element_children(element);
    if (!children) return std::nullopt;
    for (const auto& child : *children) {
        // An element is tested before its children, so an outer match wins over one nested in it.
        if (auto found = find_element_with_text(child, text, budget)) return found;
    }
    return std::nullopt;
}

// ---- gui_thumb ----

std::vector<std::uint8_t> area_downscale_rgb(const CapturedImage& image, std::uint32_t out_w, std::uint32_t out_h) {
    // Averages the block of source pixels that each output pixel covers. Output is packed RGB,
    // three bytes per pixel, and alpha is dropped.
    std::vector<std::uint8_t> out(std::size_t(out_w) * out_h * 3);
    for (std::uint32_t oy = 0; oy < out_h; ++oy) {
        // Multiplied in 64 bits so that large images cannot overflow.
        std::uint32_t y0 = static_cast<std::uint32_t>(std::uint64_t(oy) * image.height / out_h);
        // At least one row is taken even when two neighbouring bounds round to the same number.
        std::uint32_t y1 = std::max<std::uint32_t>(y0 + 1, static_cast<std::uint32_t>(std::uint64_t(oy + 1) * image.height / out_h));
        for (std::uint32_t ox = 0; ox < out_w; ++ox) {
            // Blocks join without gaps. From 1000 columns to 360, output 0 averages columns 0 and
            // 1, and output 1 averages columns 2 to 4.
            std::uint32_t x0 = static_cast<std::uint32_t>(std::uint64_t(ox) * image.width / out_w);
            std::uint32_t x1 = std::max<std::uint32_t>(x0 + 1, static_cast<std::uint32_t>(std::uint64_t(ox + 1) * image.width / out_w));
            std::uint64_t sum[3] = {0, 0, 0};
            std::uint64_t n = 0;
            for (std::uint32_t y = y0; y < y1 && y < image.height; ++y) {
                for (std::uint32_t x = x0; x < x1 && x < image.width; ++x) {
                    const std::uint8_t* p = &image.rgba[(std::size_t(y) * image.width + x) * 4];
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                    ++n;
                }
            }
            std::uint8_t* o = &out[(std::size_t(oy) * out_w + ox) * 3];
            // The division rounds down, and an empty block becomes black instead of dividing by
            // zero.
            for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(n ? sum[c] / n : 0);
        }
    }
    return out;
}

std::optional<std::string> encode_jpeg_rgb(const std::vector<std::uint8_t>& rgb, std::uint32_t w, std::uint32_t h, int quality) {
    tjhandle handle = tjInitCompress();
    if (handle == nullptr) return std::nullopt;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means rows follow each other without padding. With jpeg starting as null, the
    // library allocates the output buffer itself.
    int rc = tjCompress2(handle, rgb.data(), static_cast<int>(w), 0, static_cast<int>(h), TJPF_RGB, &jpeg, &size,
                         TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
    std::optional<std::string> out;
    // Encoded to text before tjFree below releases the buffer.
    if (rc == 0) out = base64_encode(std::span<const std::uint8_t>(jpeg, size));
    // Runs on failure too; tjFree accepts a null pointer.
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

// ---- gui_activate ----

std::optional<std::uint32_t> window_of_pid(std::uint32_t pid) {
    X11Display display;
    if (!display) return std::nullopt;
    Display* d = display.get();
    // With True an atom is looked up but not created, so None means the name is unknown to this X
    // server and no window could be found through it.
    Atom list_atom = XInternAtom(d, "_NET_CLIENT_LIST", True);
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
    if (list_atom == None || pid_atom == None) return std::nullopt;
    xcb_connection_t* c = display.xcb();
    // The length counts 32-bit units, so at most 4096 window ids are read.
    auto cookie = xcb_get_property(c, 0, DefaultRootWindow(d), list_atom, XA_WINDOW, 0, 4096);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (reply == nullptr) return std::nullopt;
    // The reply gives its length in bytes, and each id takes four.
    std::vector<std::uint32_t> windows(static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4);
    std::memcpy(windows.data(), xcb_get_property_value(reply), windows.size() * 4);
    // xcb hands replies over as malloc memory that the caller frees; the ids are copied out before
    // that.
    std::free(reply);
    for (std::uint32_t w : windows) {
        // The first listed window of the process wins when it has several.
        if (read_cardinal_property(d, w, pid_atom, XA_CARDINAL) == pid) return w;
    }
    return std::nullopt;
}

std::string status_text(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        // Null for a signal number without a name, shown as "?". Signal 9 reads "signal: 9
        // (SIGKILL)".
        const char* abbrev = sigabbrev_np(sig);
        std::string text = "signal: " + std::to_string(sig) + " (SIG" + (abbrev ? abbrev : "?") + ")";
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    return "exit status: unknown";
}

// Runs wmctrl with the arguments; answers the reason it failed, or none.
std::optional<std::string> run_wmctrl(const std::string& window) {
    int err_pipe[2];
    // Close-on-exec keeps both pipe ends out of programs started elsewhere in this process. The
    // copy made on descriptor 2 below does not carry the flag, so wmctrl still gets its error
    // output.
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return std::string(strerrordesc_np(errno)) + " (os error " + std::to_string(errno) + ")";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    // Blocked and ignored signals are inherited across exec, so the child is given an empty mask
    // and default handling.
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // Puts the child in a process group of its own, numbered by its pid, so that the kill below
    // reaches it and its children but not this process.
    posix_spawnattr_setpgroup(&attr, 0);
    // argv wants writable strings, so they are named variables that live until the spawn has
    // returned.
    std::string a0 = "wmctrl", a1 = "-i", a2 = "-a", a3 = window;
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    pid_t child = 0;
    int rc = posix_spawnp(&child, "wmctrl", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's copy of the write end must go, or the read below would not see the end of the
    // output after wmctrl exits.
    close(err_pipe[1]);
    // posix_spawnp returns the error number itself, so rc is used here and not errno.
    if (rc != 0) {
        close(err_pipe[0]);
        return std::string(strerrordesc_np(rc)) + " (os error " + std::to_string(rc) + ")";
    }
    std::string err;
    auto deadline = Clock::now() + kWmctrlLimit;
    char buf[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            // The negative pid addresses the whole group.
            kill(-child, SIGKILL);
            break;
        }
        pollfd p{err_pipe[0], POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the time left is worked out
        // anew and the deadline decides.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        ssize_t n = read(err_pipe[0], buf, sizeof buf);
        if (n <= 0) break;
        // Past 64 KiB the text is dropped but still read, so a talkative child cannot block on a
        // full pipe.
        if (err.size() < 65536) err.append(buf, static_cast<std::size_t>(n));
    }
    close(err_pipe[0]);
    int status = 0;
    // Repeated when a signal interrupts it. It also runs after a kill, so that the child is reaped
    // and leaves no zombie.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    std::string trimmed = trim_unicode(utf8_lossy(err));
    // What wmctrl wrote itself is preferred; the exit status is the answer only when it stayed
    // silent.
    if (!trimmed.empty()) return trimmed;
    return "exit status " + status_text(status);
}

}  // namespace

// The keys go out in the order in which they are set here.
OrderedJson snapshot_json(const GuiSnapshotOutput& out) {
    OrderedJson j;
    // This value and the empty ocr_points object are fixed; they do not come from the snapshot.
    j["woke"] = false;
    j["other_windows"] = out.other_windows;
    j["ocr_points"] = OrderedJson::object();
    j["app"] = out.app;
    j["pid"] = out.pid ? OrderedJson(*out.pid) : OrderedJson(nullptr);
    j["text"] = out.text;
    j["refs"] = out.refs;
    j["editable"] = out.editable;
    j["windows"] = out.windows;
    j["window_refs"] = out.window_refs;
    j["truncated"] = out.truncated;
    j["total_chars"] = out.total_chars;
    j["element_cap"] = out.element_cap;
    j["modal"] = out.modal;
    j["readouts"] = out.readouts;
    return j;
}

Result<std::string> gui_act_body(const ActArgs& args) {
    auto element = resolve_gui_ref(args.ref);
    if (!element) return std::move(element).take_error();
    std::string ref = normalize_ref(args.ref);
    auto entry = find_ref_entry(ref);
    std::optional<std::uint32_t> pid;
    if (entry) pid = entry->pid;
    // The name recorded with the ref comes first, then a label from the live element, then an
    // empty text.
    std::string label = entry && entry->name ? *entry->name : gui_element_label(*element).value_or("");
    std::optional<BeforeCapture> before;
    // Has to happen before the action. It is off unless the caller asks for it, and it needs the
    // owning process to find the window.
    if (args.verify.value_or(false) && pid && captures_before_act(args.action)) before = capture_app_window(*pid);
    bool secure = is_password_field(*element);
    // Kept so that the read-back can tell an ignored insert from one that worked.
    std::optional<std::string> value_before = element->value;
    std::string written = args.value.value_or("");
    std::string press_note;
    Result<void> done;
    if (args.action == "press") {
        done = perform_action(*element, "press");
        // If selecting fails as well, done still holds the error of the press, and that is what
        // the caller sees.
        if (!done && perform_action(*element, "select")) {
            done = {};
            press_note = "; press is not supported on this element, so it was selected instead";
        }
    } else if (is_element_action(args.action)) {
        done = perform_action(*element, args.action);
    } else if (args.action == "set_value") {
        done = set_text_value(*element, written);
    } else if (args.action == "type_text") {
        done = insert_text(*element, written);
    } else {
        return invalid_argument("unknown action " + args.action +
                                ". Available: press/focus/blur/toggle/select/expand/collapse/show_menu/increment/"
                                "decrement/scroll_into_view/set_value/type_text");
    }
    if (!done) {
        // An action that failed ends here, so neither the read-back nor the screen comparison
        // runs.
        return bare_error(args.action + " failed on " + args.ref + ": " + done.error() +
                          ". Nothing changed. The element may not support this action: check its role in the snapshot, "
                          "or use click with the same ref (it clicks the element's centre).");
    }
    std::string value_note;
    if (args.action == "set_value" || args.action == "type_text") {
        // The content of a password field is not read back, so the note says so without trying.
        if (secure) {
            value_note = "; read back unavailable";
        } else {
            auto outcome = read_back_value(args.ref, args.action, written, value_before);
            value_note = read_back_note(outcome);
            // Keyboard typing is tried only when the value is known to be as before. After a
            // partial or different result it would enter the text twice.
            if (args.action == "type_text" && outcome.kind == ReadBack::Unchanged) {
                value_note = keyboard_fallback(*element, args, pid, written, value_before);
            }
        }
    }
    std::string screen_note;
    // Filled only for actions that captures_before_act lets through, so a text write has a value
    // note but no screen note.
    if (before) {
        if (auto changed = screen_changed(before->frame, before->pixels)) {
            screen_note = *changed ? "; screen changed" : "; screen unchanged";
        }
    }
    return args.action + " " + args.ref + " \"" + sanitize_ui_text(label, kActLabelChars) + "\" done" + press_note +
           value_note + screen_note;
}

Result<OrderedJson> gui_wait_for_body(const WaitForArgs& args) {
    // Requests outside the range are moved to its ends: 50 becomes 200 ms and 60000 becomes 10000
    // ms.
    std::uint64_t limit_ms = std::clamp(args.timeout_ms.value_or(kWaitDefaultMs), kWaitMinMs, kWaitMaxMs);
    std::optional<std::string> text;
    if (args.text) {
        std::string trimmed = trim_unicode(*args.text);
        // Text of nothing but white space counts as not given. Lower case is what
        // find_element_with_text expects.
        if (!trimmed.empty()) text = unicode_lower(trimmed);
    }
    if (!text && !args.ref) return invalid_argument("wait_for requires text (or ref with gone=true)");
    bool gone = args.gone.value_or(false);
    auto start = Clock::now();
    while (true) {
        bool found = false;
        std::optional<std::string> line;
        // A ref takes precedence, and the text is then not looked at.
        if (args.ref) {
            found = resolve_gui_ref(*args.ref).ok();
        } else {
            auto app = find_application(args.app, args.pid);
            // An application that cannot be found ends the wait with an error, even when the
            // caller waits for text to go away.
            if (!app) return std::move(app).take_error();
            // Renewed each round, since the search uses it up.
            std::size_t budget = kWaitVisitBudget;
            if (auto element = find_element_with_text(app->root, *text, budget)) {
                found = true;
                line = format_gui_element_line(*element, gui_element_label(*element), std::nullopt, std::nullopt, GuiLineContext{});
            }
        }
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // Waiting for presence is met when found, and waiting for absence when not found.
        bool met = found != gone;
        // Tested after a look and before the sleep, so at least one look is taken, and waited_ms
        // may run past the limit by a pause and a search.
        if (met || static_cast<std::uint64_t>(waited) >= limit_ms) {
            OrderedJson j;
            j["met"] = met;
            j["waited_ms"] = static_cast<std::uint64_t>(waited);
            // The line describes the element that appeared. It is null for a ref, for a wait for
            // absence and for a timeout.
            j["line"] = met && !gone && line ? OrderedJson(*line) : OrderedJson(nullptr);
            return j;
        }
        std::this_thread::sleep_for(kWaitPoll);
    }
}

Result<std::optional<std::string>> gui_thumb_body(const ThumbArgs& args) {
    auto app = find_application(args.app, args.pid);
    // No application or no window is an empty answer and not an error; only a failed capture is an
    // error.
    if (!app) return std::optional<std::string>();
    auto frame = app_main_window_frame(*app);
    if (!frame) return std::optional<std::string>();
    auto image = capture_screenshot(*frame);
    if (!image) return std::move(image).take_error();
    // Worked out in 64 bits and compared with the real buffer, because the downscaling reads it
    // without checks of its own.
    std::uint64_t needed = std::uint64_t(image->width) * image->height * 4;
    if (image->width == 0 || image->height == 0 || needed > image->rgba.size()) return std::optional<std::string>();
    std::uint32_t w = image->width;
    std::uint32_t h = image->height;
    if (w > kThumbWidth) {
        // Keeps the proportions, rounded to the nearest row and at least 1. For 1920 by 1080 this
        // is (388800 + 960) / 1920 = 203. Narrower images keep their size.
        h = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (std::uint64_t(image->height) * kThumbWidth + w / 2) / w));
        w = kThumbWidth;
    }
    auto rgb = area_downscale_rgb(*image, w, h);
    return encode_jpeg_rgb(rgb, w, h, kThumbQuality);
}

// Picks the rectangle from region_ref, then from region, then from the application's main window.
// With none of these, the capture is asked for without a rectangle.
Result<OrderedJson> gui_screenshot_body(const ScreenshotArgs& args) {
    std::optional<Rect> place;
    if (args.region_ref) {
        auto element = resolve_gui_ref(*args.region_ref);
        if (!element) return std::move(element).take_error();
        if (!element->bounds) return bare_error(*args.region_ref + " has no position on screen, so it cannot be zoomed into.");
        const Rect& b = *element->bounds;
        // Computed in 64 bits so the margin cannot overflow at the edges of the range. Bounds of
        // 80 by 20 at (100, 50) become 104 by 44 at (88, 38).
        std::int64_t left = std::int64_t(b.x) - kZoomMargin, top = std::int64_t(b.y) - kZoomMargin;
        std::int64_t right = std::int64_t(b.x) + b.width + kZoomMargin, bottom = std::int64_t(b.y) + b.height + kZoomMargin;
        if (auto entry = find_ref_entry(normalize_ref(*args.region_ref))) {
            if (auto window = window_frame_of_pid(entry->pid)) {
                // Cuts the rectangle to the window so that the margin does not show its
                // neighbours.
                left = std::max<std::int64_t>(left, window->x);
                top = std::max<std::int64_t>(top, window->y);
                right = std::min<std::int64_t>(right, std::int64_t(window->x) + window->width);
                bottom = std::min<std::int64_t>(bottom, std::int64_t(window->y) + window->height);
                // Nothing is left when the element lies wholly outside, and a rectangle without
                // area cannot be captured.
                if (right - left <= 0 || bottom - top <= 0) {
                    return bare_error(*args.region_ref +
                                      " is outside its window's visible area, so there is nothing of it to zoom into.");
                }
            }
        }
        place = Rect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
                     static_cast<std::int32_t>(bottom - top)};
    } else if (args.region && (*args.region)[2] > 0 && (*args.region)[3] > 0) {
        const auto& r = *args.region;
        if (args.frame) {
            auto frame = lookup_screenshot_frame(args.frame);
            if (!frame) return std::move(frame).take_error();
            // The region was measured on an older image, so it is refused once the window has
            // moved from where that image was taken.
            if (auto unmoved = check_window_unmoved(frame->window); !unmoved) return std::move(unmoved).take_error();
            // Screen units per image pixel. If an image 1000 wide shows 2000 units, the factor is
            // 2, and a region at 100 with width 50 becomes 200 plus the frame's origin, with width
            // 100.
            double sx = double(frame->logical_width) / (frame->image_width ? frame->image_width : 1);
            double sy = double(frame->logical_height) / (frame->image_height ? frame->image_height : 1);
            double x0 = r[0] * sx + frame->logical_x, y0 = r[1] * sy + frame->logical_y;
            // The far edge is added up as double because the sum of two 32-bit values could
            // overflow.
            double x1 = (double(r[0]) + r[2]) * sx + frame->logical_x, y1 = (double(r[1]) + r[3]) * sy + frame->logical_y;
            auto size = [](double v) {
                // Gives at least 1, so a tiny region does not shrink to nothing; NaN, which clamp
                // could not order, is replaced first.
                double rounded = std::isnan(v) ? 0 : std::round(v);
                return static_cast<std::int32_t>(std::clamp(rounded, 1.0, double(INT32_MAX)));
            };
            place = Rect{round_saturate_i32(x0), round_saturate_i32(y0), size(x1 - x0), size(y1 - y0)};
        } else {
            place = Rect{r[0], r[1], r[2], r[3]};
        }
    }
    bool window_found = true;
    std::optional<std::pair<std::uint32_t, Rect>> tied;
    if (args.app || args.pid) {
        auto app = find_application(args.app, args.pid);
        if (!app) return std::move(app).take_error();
        std::optional<Rect> window;
        if (app->pid) window = window_frame_of_pid(*app->pid);
        if (place && window) {
            const Rect& p = *place;
            const Rect& wr = *window;
            // The far edges are added in 64 bits, since position plus size may exceed 32 bits.
            bool outside = p.x < wr.x - kRegionTolerance || p.y < wr.y - kRegionTolerance ||
                           std::int64_t(p.x) + p.width > std::int64_t(wr.x) + wr.width + kRegionTolerance ||
                           std::int64_t(p.y) + p.height > std::int64_t(wr.y) + wr.height + kRegionTolerance;
            if (outside) {
                auto rect = [](const Rect& x) {
                    return std::to_string(x.x) + "," + std::to_string(x.y) + " " + std::to_string(std::uint32_t(x.width)) +
                           "\u00D7" + std::to_string(std::uint32_t(x.height));
                };
                return invalid_argument("region " + rect(p) + " is not inside the window of \"" + app->name +
                                        "\" (the window is at " + rect(wr) +
                                        "). Give a region within that window, or capture the whole display with full_screen.");
            }
            // Ties the image to the window's process and place so a later use can tell whether the
            // window moved. The pid is set here, because window was looked up through it.
            tied = std::make_pair(*app->pid, *window);
        } else if (!place) {
            auto main = app_main_window_frame(*app);
            if (main) {
                place = main;
                if (app->pid && window) tied = std::make_pair(*app->pid, *main);
            } else {
                // The capture still goes ahead without a rectangle, and window_found tells the
                // caller that it does not show just the window.
                window_found = false;
            }
        }
    }
    auto image = capture_screenshot(place);
    if (!image) return std::move(image).take_error();
    // A scale of zero, below zero or NaN would spoil the division below, so it counts as 1.
    float scale = image->scale > 0 && !std::isnan(image->scale) ? image->scale : 1.0f;
    auto logical = [scale](std::uint32_t v) {
        // At scale 2, 3840 pixels are 1920 units. Results are held to the unsigned range, because
        // converting a float outside it is undefined.
        float l = std::round(static_cast<float>(v) / scale);
        return l <= 0 ? 0u : l >= 4294967295.0f ? 4294967295u : static_cast<std::uint32_t>(l);
    };
    std::uint32_t lw = logical(image->width), lh = logical(image->height);
    std::uint32_t iw = image->width, ih = image->height;
    // The encoded image may be smaller than the capture, which is why the frame keeps the encoded
    // size beside the logical one.
    auto encoded = workspace::fit_image_to_budget(iw, ih, std::move(image->rgba));
    if (!encoded) return std::move(encoded).take_error();
    ScreenshotFrame frame;
    frame.window = tied;
    frame.image_width = encoded->width;
    frame.image_height = encoded->height;
    frame.logical_x = place ? place->x : 0;
    frame.logical_y = place ? place->y : 0;
    frame.logical_width = lw;
    frame.logical_height = lh;
    // Recorded only once the image is encoded, so a failed call leaves no frame behind.
    std::uint64_t id = record_screenshot_frame(frame);
    OrderedJson j;
    j["base64"] = encoded->base64;
    j["mime"] = encoded->mime;
    j["width"] = encoded->width;
    j["height"] = encoded->height;
    j["logical_x"] = frame.logical_x;
    j["logical_y"] = frame.logical_y;
    j["logical_width"] = lw;
    j["logical_height"] = lh;
    // JSON has no infinity or NaN. This is the reported scale, not the replacement used for the
    // sizes.
    j["scale"] = std::isfinite(image->scale) ? OrderedJson(image->scale) : OrderedJson(nullptr);
    j["window_found"] = window_found;
    j["frame_id"] = id;
    return j;
}

Result<OrderedJson> gui_input_body(const InputArgs& args) {
    OrderedJson j;
    // Handled before anything else, so waiting needs neither a window nor the input device.
    if (args.action == "wait") {
        std::uint64_t ms = std::min(args.duration_ms.value_or(kInputWaitDefaultMs), kInputWaitMaxMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        j["message"] = "waited " + std::to_string(ms) + "ms";
        j["changed"] = nullptr;
        return j;
    }
    std::optional<BeforeCapture> before;
    // Checking is on by default here, unlike in gui_act_body, but it needs an application or pid
    // to know which window to compare.
    if (input_can_change_screen(args.action) && args.verify.value_or(true)) {
        if (auto window = target_app_window(args.app, args.pid)) {
            if (auto pixels = capture_screen_region(*window)) before = BeforeCapture{*window, std::move(*pixels)};
        }
    }
    auto device = input_device();
    if (!device) return std::move(device).take_error();
    auto message = run_input_action(*device, args);
    if (!message) return std::move(message).take_error();
    std::optional<bool> changed;
    if (before) changed = screen_changed(before->frame, before->pixels);
    j["message"] = *message;
    // Null means that no comparison was made or that every later capture failed, which is
    // different from false.
    j["changed"] = changed ? OrderedJson(*changed) : OrderedJson(nullptr);
    return j;
}

namespace {

OrderedJson describe_record(const std::string& ref, const GuiRefEntry& e) {
    OrderedJson j;
    j["ref"] = ref;
    j["role"] = e.role;
    // The recorded name comes first, then the label, then null.
    j["name"] = e.name ? OrderedJson(*e.name) : e.label ? OrderedJson(*e.label) : OrderedJson(nullptr);
    j["secure"] = e.secure;
    j["pid"] = e.pid;
    j["in_web"] = e.in_web;
    j["context"] = e.context ? OrderedJson(*e.context) : OrderedJson(nullptr);
    return j;
}

}  // namespace

Result<OrderedJson> gui_describe_body(const DescribeArgs& args) {
    // The live lookup only proves that the element still exists; the description itself still
    // comes from the recorded entry.
    if (args.ref && args.live.value_or(false)) {
        auto live = resolve_gui_ref(*args.ref);
        if (!live) return std::move(live).take_error();
    }
    if (!ref_map_exists()) return OrderedJson(nullptr);
    if (args.ref) {
        std::string ref = normalize_ref(*args.ref);
        auto entry = find_ref_entry(ref);
        // An unknown ref answers null and not an error.
        return entry ? describe_record(ref, *entry) : OrderedJson(nullptr);
    }
    if (!args.x || !args.y) return OrderedJson(nullptr);
    auto frame = lookup_screenshot_frame(args.frame);
    if (!frame) return OrderedJson(nullptr);
    double iw = frame->image_width ? frame->image_width : 1;
    double ih = frame->image_height ? frame->image_height : 1;
    // Turns an image pixel into a screen position. If an image 1000 wide shows 2000 units from x =
    // 300, pixel 250 lies at 250 * 2 + 300 = 800.
    double sx = *args.x * (frame->logical_width / iw) + frame->logical_x;
    double sy = *args.y * (frame->logical_height / ih) + frame->logical_y;
    std::optional<std::pair<std::string, GuiRefEntry>> best;
    std::uint64_t best_area = 0;
    for_each_ref_entry([&](const std::string& ref, const GuiRefEntry& e) {
        // Windows and containers cover the controls inside them, so they are no answer to what
        // lies at a point.
        if (e.role == "Window" || e.container || !e.bounds) return;
        const Rect& b = *e.bounds;
        // All four edges count as inside, so a point on a shared border can belong to two
        // elements.
        if (!(b.x <= sx && sx <= double(b.x) + b.width && b.y <= sy && sy <= double(b.y) + b.height)) return;
        std::uint64_t area = std::uint64_t(std::uint32_t(b.width)) * std::uint32_t(b.height);
        // The smallest element around the point wins as the most specific one; of two equal ones,
        // the first visited stays.
        if (!best || area < best_area) {
            best = std::make_pair(ref, e);
            best_area = area;
        }
    });
    return best ? describe_record(best->first, best->second) : OrderedJson(nullptr);
}

Result<OrderedJson> gui_apps_body() {
    auto apps = list_applications();
    if (!apps) return std::move(apps).take_error();
    auto front = bounded_platform_call();
    OrderedJson list = OrderedJson::array();
    for (const auto& app : *apps) {
        OrderedJson j;
        j["name"] = app.name;
        j["pid"] = app.pid ? OrderedJson(*app.pid) : OrderedJson(nullptr);
        // If the front process is unknown, the focus flag of the application's root decides. If it
        // is known, an application without a pid is not in front.
        j["foreground"] = front ? (app.pid && *app.pid == *front) : app.root.focused;
        j["bundle_path"] = nullptr;
        j["regular"] = true;
        list.push_back(std::move(j));
    }
    return list;
}

Result<OrderedJson> gui_activate_body(const std::optional<std::string>& name, std::optional<std::uint32_t> pid) {
    auto app = find_application(name, pid);
    if (!app) return std::move(app).take_error();
    // The window is looked up by process id, so nothing can be raised without one.
    if (!app->pid) return bare_error("\"" + app->name + "\" has no usable process id; cannot bring it to the front");
    char id[32];
    std::snprintf(id, sizeof id, "0x%08x", window_of_pid(*app->pid).value_or(0));
    if (auto reason = run_wmctrl(id)) return bare_error("failed to bring \"" + app->name + "\" to the front: " + *reason);
    OrderedJson j;
    j["name"] = app->name;
    j["pid"] = *app->pid;
    j["window"] = nullptr;
    return j;
}

OrderedJson gui_probe_body() {
    // Being able to list the applications is the test for the accessibility service, and it
    // decides both flags and the note.
    bool ok = list_applications().ok();
    OrderedJson j;
    j["platform"] = "linux";
    j["available"] = ok;
    j["accessibility"] = ok;
    j["screen_recording"] = true;
    j["can_filter_apps"] = false;
    j["note"] = ok ? "Ready"
                   : "Cannot connect to the accessibility service. Linux requires AT-SPI2 to be running (enabled by "
                     "default on GNOME).";
    j["settings_url"] = "";
    // When this runs in the helper, via_helper replaces the value with the id of the calling
    // process.
    j["self_pid"] = static_cast<std::uint32_t>(getpid());
    return j;
}

}  // namespace vek::gui

namespace vek {

using ipc::answer_of;

namespace {

// Carries the same keys as gui_probe_body, so the caller reads one shape whether or not the probe
// ran.
OrderedJson probe_fallback(const std::string& failure) {
    OrderedJson j;
    j["platform"] = "linux";
    j["available"] = false;
    j["accessibility"] = false;
    j["screen_recording"] = false;
    j["can_filter_apps"] = false;
    j["note"] = "probe task failed: " + failure;
    j["settings_url"] = "";
    j["self_pid"] = static_cast<std::uint32_t>(getpid());
    return j;
}

// Runs the command in the desktop helper when this process's toolkit shares the bus.
ipc::Handler via_helper(std::string name, ipc::Handler here) {
    return [name = std::move(name), here = std::move(here)](const ipc::Args& a) {
        auto answer = gui::forward_to_helper(name, a.call().args);
        // No answer from the helper means the command runs in this process; an error from the
        // helper is an answer and is passed on.
        if (!answer) return here(a);
        if (name == "gui_probe" && !answer->is_error()) {
            // The caller recognises its own window by this process's id, not the helper's.
            auto probe = OrderedJson::parse(answer->body());
            probe["self_pid"] = static_cast<std::uint32_t>(getpid());
            return ipc::Answer::ordered(probe);
        }
        return std::move(*answer);
    };
}

}  // namespace

// vek:registrar register_gui_commands
void register_gui_commands(ipc::CommandTable& real_table, ipc::PluginRouter&) {
    using namespace gui;
    // Shadows the real table so that each blocking command below is wrapped in via_helper without
    // saying so, while add() registers its handler unwrapped.
    struct Table {
        ipc::CommandTable& table;
        void add_blocking(const char* name, ipc::Handler h) { table.add_blocking(name, via_helper(name, std::move(h))); }
        void add(const char* name, ipc::Mode mode, ipc::Handler h) { table.add(name, mode, std::move(h)); }
    } table{real_table};
    table.add_blocking("gui_snapshot", [](const ipc::Args& a) {
        auto args = a.get<GuiSnapshotArgs>("args");
        // The lambda refers to args on this handler's stack. That holds because run_blocking
        // returns the finished result, and the same goes for the handlers below.
        auto out = run_blocking([&] { return render_accessibility_snapshot(args); });
        if (!out) return ipc::Answer::error(out.error());
        // Converted by hand, because the snapshot is a struct and not JSON or text like the
        // results given to answer_of.
        return ipc::Answer::ordered(snapshot_json(*out));
    });
    table.add_blocking("gui_act", [](const ipc::Args& a) {
        auto args = a.get<ActArgs>("args");
        return answer_of(run_blocking([&] { return gui_act_body(args); }));
    });
    table.add_blocking("gui_wait_for", [](const ipc::Args& a) {
        auto args = a.get<WaitForArgs>("args");
        return answer_of(run_blocking([&] { return gui_wait_for_body(args); }));
    });
    table.add_blocking("gui_thumb", [](const ipc::Args& a) {
        auto args = a.get<ThumbArgs>("args");
        return answer_of(run_blocking([&] { return gui_thumb_body(args); }));
    });
    table.add_blocking("gui_screenshot", [](const ipc::Args& a) {
        auto args = a.get<ScreenshotArgs>("args");
        return answer_of(run_blocking([&] { return gui_screenshot_body(args); }));
    });
    table.add_blocking("gui_input", [](const ipc::Args& a) {
        auto args = a.get<InputArgs>("args");
        return answer_of(run_blocking([&] { return gui_input_body(args); }));
    });
    table.add_blocking("gui_describe", [](const ipc::Args& a) {
        auto args = a.get<DescribeArgs>("args");
        return answer_of(run_blocking([&] { return gui_describe_body(args); }));
    });
    table.add_blocking("gui_apps", [](const ipc::Args&) { return answer_of(run_blocking([] { return gui_apps_body(); })); });
    table.add_blocking("gui_activate", [](const ipc::Args& a) {
        auto app = a.opt_str("app");
        auto pid = a.opt<std::uint32_t>("pid");
        return answer_of(run_blocking([&] { return gui_activate_body(app, pid); }));
    });
    table.add_blocking("gui_launch", [](const ipc::Args& a) {
        (void)a.str("app");
        // Launching answers with an error on this platform, whatever the application.
        return ipc::Answer::error(native_error_to_string(
            not_supported("launching applications from the agent is not supported on this platform yet; ask the user to open it")));
    });
    table.add_blocking("gui_installed_apps", [](const ipc::Args&) { return ipc::Answer::json(Json::array()); });
    table.add_blocking("gui_probe", [](const ipc::Args&) {
        auto out = run_blocking([] { return Result<OrderedJson>(gui_probe_body()); });
        // A probe that could not run still answers with a normal record that says so, so the
        // caller needs no error path.
        return ipc::Answer::ordered(out ? *out : probe_fallback(out.error()));
    });
    // Registered through add(), so the helper is not asked; the answer is true for any kind.
    table.add("gui_request_permission", ipc::Mode::Async, [](const ipc::Args& a) {
        (void)a.str("kind");
        return ipc::Answer::json(true);
    });
}

}  // namespace vek
