// XTEST events with keycodes looked up in the server's keymap: a character is typed with the
// key and level that produce it, holding Shift or AltGr where the level needs it.
#include "gui/input.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <optional>
#include <thread>

#include "core/text.h"
#include "gui/x11_display.h"

namespace vek::gui {

namespace {

// A request first becomes key strokes, each a keycode with the modifiers it needs, and only then
// events on the display that State owns. input_device() has to succeed before anything else: it
// opens the display, checks for XTEST and XKB, and reads the keymap that the lookups search. A key
// or character the keymap lacks is reported before an event is sent for that call. The sending
// helpers only flush, so each public method ends its normal run with a sync, after which the
// server has processed the events.
constexpr auto kDragStep = std::chrono::milliseconds(16);
// Slept after each typed stroke, so 500 characters take at least a second.
constexpr auto kKeyGap = std::chrono::milliseconds(2);
// Core X has no wheel events: a wheel notch is a press and release of one of the buttons 4 to 7.
constexpr int kButtonScrollUp = 4;
constexpr int kButtonScrollDown = 5;
constexpr int kButtonScrollLeft = 6;
constexpr int kButtonScrollRight = 7;

// One key plus the modifiers that select the wanted level. On a US layout "!" is the code of the 1
// key with shift set and level3 clear.
struct KeyStroke {
    KeyCode code = 0;
    bool shift = false;
    bool level3 = false;
};

// A value outside the enum gives XK_VoidSymbol, which differs from XKB_KEY_NoSymbol, so stroke_for
// still searches the keymap for it.
xkb_keysym_t named_keysym(NamedKey key) {
    switch (key) {
        case NamedKey::Return: return XK_Return;
        case NamedKey::Escape: return XK_Escape;
        case NamedKey::Backspace: return XK_BackSpace;
        case NamedKey::Tab: return XK_Tab;
        case NamedKey::Space: return XK_space;
        case NamedKey::Delete: return XK_Delete;
        case NamedKey::Insert: return XK_Insert;
        case NamedKey::Up: return XK_Up;
        case NamedKey::Down: return XK_Down;
        case NamedKey::Left: return XK_Left;
        case NamedKey::Right: return XK_Right;
        case NamedKey::Home: return XK_Home;
        case NamedKey::End: return XK_End;
        // Prior and Next are X's names for Page Up and Page Down.
        case NamedKey::PageUp: return XK_Prior;
        case NamedKey::PageDown: return XK_Next;
    }
    return XK_VoidSymbol;
}

// Chords hold the left-hand key of each pair.
xkb_keysym_t modifier_keysym(Modifier m) {
    switch (m) {
        case Modifier::Shift: return XK_Shift_L;
        case Modifier::Control: return XK_Control_L;
        case Modifier::Alt: return XK_Alt_L;
        case Modifier::Super: return XK_Super_L;
    }
    return XK_VoidSymbol;
}

std::string char_text(char32_t c) {
    std::string s;
    utf8_append(s, c);
    return s;
}

}  // namespace

// Owns one reference each to the context and the keymap. Both may still be null in the destructor,
// because input_device() can return early with a half-filled State; the display closes after the
// destructor body, as a member.
struct InputDevice::State {
    X11Display display;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    // XKB_MOD_INVALID means the keymap has no such modifier. find() then never sets that flag,
    // which also avoids shifting by an invalid index.
    xkb_mod_index_t shift_index = XKB_MOD_INVALID;
    xkb_mod_index_t level3_index = XKB_MOD_INVALID;

    ~State() {
        if (keymap != nullptr) xkb_keymap_unref(keymap);
        if (context != nullptr) xkb_context_unref(context);
    }

    // Searches keycodes from low to high and returns the first stroke that needs no modifier, or
    // else the first one that needs Shift, level 3 or both. Only layout 0 is read, so a symbol
    // found solely in a second layout counts as missing.
    std::optional<KeyStroke> find(xkb_keysym_t sym) const {
        std::optional<KeyStroke> found;
        xkb_keycode_t min = xkb_keymap_min_keycode(keymap);
        xkb_keycode_t max = xkb_keymap_max_keycode(keymap);
        // xkb keycodes may exceed 255, but an X KeyCode is one byte: without the bound, 256 would
        // be cast to 0.
        for (xkb_keycode_t code = min; code <= max && code < 256; ++code) {
            xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, 0);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                const xkb_keysym_t* syms = nullptr;
                int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
                // A level that yields several keysyms would type more than the one asked for.
                if (n != 1 || syms[0] != sym) continue;
                // At most eight modifier combinations per level are looked at.
                xkb_mod_mask_t masks[8];
                std::size_t count = xkb_keymap_key_get_mods_for_level(keymap, code, 0, level, masks, 8);
                for (std::size_t i = 0; i < count; ++i) {
                    xkb_mod_mask_t mask = masks[i];
                    bool shift = shift_index != XKB_MOD_INVALID && (mask & (1u << shift_index));
                    bool level3 = level3_index != XKB_MOD_INVALID && (mask & (1u << level3_index));
                    xkb_mod_mask_t known = (shift ? (1u << shift_index) : 0) | (level3 ? (1u << level3_index) : 0);
                    // Accepts only masks that Shift and level 3 make up completely. With Shift at
                    // bit 0 and level 3 at bit 7, 0x81 sets both flags, while 0x02 (Caps Lock)
                    // leaves known at 0 and is skipped, since tap() could not reproduce it.
                    if (mask != known) continue;
                    KeyStroke stroke{static_cast<KeyCode>(code), shift, level3};
                    // A later hit replaces the first only if it needs no modifier; the next line
                    // then ends the search.
                    if (!found || (!stroke.shift && !stroke.level3)) found = stroke;
                    if (!found->shift && !found->level3) return found;
                }
            }
        }
        return found;
    }

    // The flush sends the event at once instead of leaving it in Xlib's buffer, so that sleeps
    // between events really space them out. The last XTEST argument is a delay, and CurrentTime is
    // 0, meaning none.
    void key(KeyCode code, bool down) const {
        XTestFakeKeyEvent(display.get(), code, down ? True : False, CurrentTime);
        XFlush(display.get());
    }

    void sync() const { XSync(display.get(), False); }

    Result<KeyStroke> stroke_for(const Key& k) const {
        xkb_keysym_t sym = XKB_KEY_NoSymbol;
        std::string what;
        if (const auto* named = std::get_if<NamedKey>(&k)) {
            sym = named_keysym(*named);
        } else if (const auto* fn = std::get_if<FunctionKey>(&k)) {
            // The F-key keysyms are consecutive: number 5 gives XK_F1 + 4, which is XK_F5.
            sym = XK_F1 + static_cast<xkb_keysym_t>(fn->number - 1);
        } else {
            char32_t c = std::get<char32_t>(k);
            // Makes the caller name Shift openly: 'A' is answered with the hint "shift+a". Only
            // ASCII capitals are refused here, and type_characters does not pass this way, so text
            // may contain them.
            if (c >= U'A' && c <= U'Z') {
                return bare_error("the key " + char_text(c) + " is an upper-case letter: send it as shift+" +
                                  char_text(c - U'A' + U'a'));
            }
            sym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
            what = char_text(c);
        }
        auto stroke = sym == XKB_KEY_NoSymbol ? std::nullopt : find(sym);
        if (!stroke) {
            // The text is filled in only for characters, so named and function keys get the
            // general message.
            if (what.empty()) return bare_error("the key has no key code in the current keyboard map");
            return bare_error("the character \"" + what + "\" has no key code in the current keyboard map");
        }
        return *stroke;
    }

    Result<KeyCode> modifier_code(xkb_keysym_t sym) const {
        auto stroke = find(sym);
        if (!stroke) return bare_error("the modifier key has no key code in the current keyboard map");
        return stroke->code;
    }

    // Both modifier codes are looked up before the first event, so a missing one returns with
    // nothing pressed. Modifiers go down before the key and come up after it, in reverse order.
    Result<void> tap(const KeyStroke& s) const {
        std::optional<KeyCode> shift, level3;
        if (s.shift) {
            auto code = modifier_code(XK_Shift_L);
            if (!code) return std::move(code).take_error();
            shift = *code;
        }
        if (s.level3) {
            auto code = modifier_code(XK_ISO_Level3_Shift);
            if (!code) return std::move(code).take_error();
            level3 = *code;
        }
        if (shift) key(*shift, true);
        if (level3) key(*level3, true);
        key(s.code, true);
        key(s.code, false);
        if (level3) key(*level3, false);
        if (shift) key(*shift, false);
        return {};
    }

    void move(std::int32_t x, std::int32_t y) const {
        // Screen -1 means the screen the pointer is on now; x and y are absolute positions there.
        XTestFakeMotionEvent(display.get(), -1, x, y, CurrentTime);
        XFlush(display.get());
    }

    void button(int number, bool down) const {
        XTestFakeButtonEvent(display.get(), static_cast<unsigned>(number), down ? True : False, CurrentTime);
        XFlush(display.get());
    }
};

InputDevice::InputDevice(std::unique_ptr<State> state) : state_(std::move(state)) {}
InputDevice::~InputDevice() = default;
InputDevice::InputDevice(InputDevice&&) noexcept = default;

// Each early return destroys the State, which releases whatever was acquired up to that point.
Result<InputDevice> input_device() {
    auto state = std::make_unique<InputDevice::State>();
    if (!state->display) return bare_error("cannot open the X display for synthetic input (is DISPLAY set?)");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(state->display.get(), &event_base, &error_base, &major, &minor)) {
        return bare_error("the X server does not offer the XTEST extension for synthetic input");
    }
    // xkbcommon's X11 support speaks xcb, so it gets the xcb side of the same display.
    xcb_connection_t* c = state->display.xcb();
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        return bare_error("the X server does not offer the XKB extension needed to read its keymap");
    }
    state->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // A negative id signals failure; it is tested together with the context below.
    std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    if (state->context == nullptr || device < 0) return bare_error("cannot read the X server's keyboard");
    state->keymap = xkb_x11_keymap_new_from_device(state->context, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (state->keymap == nullptr) return bare_error("cannot read the X server's keymap");
    state->shift_index = xkb_keymap_mod_get_index(state->keymap, XKB_MOD_NAME_SHIFT);
    // Level 3 (AltGr) is bound to Mod5 by convention, and Mod5 is what shows up in the level
    // masks.
    state->level3_index = xkb_keymap_mod_get_index(state->keymap, "Mod5");
    return InputDevice(std::move(state));
}

Result<void> InputDevice::move_pointer(std::int32_t x, std::int32_t y) {
    state_->move(x, y);
    state_->sync();
    return {};
}

// The clicks follow each other without a pause, so a count of 2 arrives as a quick pair. A count
// of 0 only moves the pointer.
Result<void> InputDevice::click_at(std::int32_t x, std::int32_t y, PointerButton button, int count) {
    state_->move(x, y);
    for (int i = 0; i < count; ++i) {
        state_->button(static_cast<int>(button), true);
        state_->button(static_cast<int>(button), false);
    }
    state_->sync();
    return {};
}

// Negative amounts scroll up or left: vertical -3 sends three press and release pairs of button 4.
// An amount of 0 sends nothing on that axis.
Result<void> InputDevice::scroll_at(std::int32_t x, std::int32_t y, std::int32_t horizontal, std::int32_t vertical) {
    state_->move(x, y);
    auto steps = [this](std::int32_t n, int negative, int positive) {
        int b = n < 0 ? negative : positive;
        for (std::int32_t i = 0; i < std::abs(n); ++i) {
            state_->button(b, true);
            state_->button(b, false);
        }
    };
    steps(vertical, kButtonScrollUp, kButtonScrollDown);
    steps(horizontal, kButtonScrollLeft, kButtonScrollRight);
    state_->sync();
    return {};
}

Result<void> InputDevice::press_key(const Key& key) {
    auto stroke = state_->stroke_for(key);
    if (!stroke) return std::move(stroke).take_error();
    auto done = state_->tap(*stroke);
    state_->sync();
    return done;
}

// The key and all modifiers are resolved before anything is pressed, so an unknown one cannot
// leave a modifier held down.
Result<void> InputDevice::press_key_chord(const std::vector<Modifier>& modifiers, const Key& key) {
    auto stroke = state_->stroke_for(key);
    if (!stroke) return std::move(stroke).take_error();
    std::vector<KeyCode> held;
    for (Modifier m : modifiers) {
        auto code = state_->modifier_code(modifier_keysym(m));
        if (!code) return std::move(code).take_error();
        held.push_back(*code);
    }
    for (KeyCode code : held) state_->key(code, true);
    // The result is kept rather than returned here, because the held modifiers must be released
    // even when the tap fails.
    auto done = state_->tap(*stroke);
    for (auto it = held.rbegin(); it != held.rend(); ++it) state_->key(*it, false);
    state_->sync();
    return done;
}

// Works in two passes: the whole text is turned into strokes before the first is sent, so one
// character without a key means that nothing is typed.
Result<void> InputDevice::type_characters(std::string_view text) {
    std::string valid = utf8_lossy(text);
    std::vector<KeyStroke> strokes;
    std::size_t i = 0;
    while (i < valid.size()) {
        unsigned char lead = static_cast<unsigned char>(valid[i]);
        // Decodes UTF-8 by the lead byte, relying on utf8_lossy for well-formed input. For "é" (C3
        // A9) the length is 2, cp starts as 0x03, and (0x03 << 6) | 0x29 gives 0xE9.
        std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t cp = lead < 0x80 ? lead : lead < 0xE0 ? (lead & 0x1F) : lead < 0xF0 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; k < len && i + k < valid.size(); ++k) cp = (cp << 6) | (valid[i + k] & 0x3F);
        i += len;
        // A line feed is entered with the Return key, as a person would do it.
        xkb_keysym_t sym = cp == U'\n' ? XK_Return : cp == U'\t' ? XK_Tab : xkb_utf32_to_keysym(cp);
        auto stroke = sym == XKB_KEY_NoSymbol ? std::nullopt : state_->find(sym);
        if (!stroke) return bare_error("the character \"" + char_text(cp) + "\" cannot be typed with the current keyboard layout");
        strokes.push_back(*stroke);
    }
    for (const auto& s : strokes) {
        if (auto done = state_->tap(s); !done) return done;
        std::this_thread::sleep_for(kKeyGap);
    }
    state_->sync();
    return {};
}

Result<void> InputDevice::drag_pointer(std::int32_t from_x, std::int32_t from_y, std::int32_t to_x, std::int32_t to_y,
                                       PointerButton button, std::uint32_t duration_ms) {
    int b = static_cast<int>(button);
    state_->move(from_x, from_y);
    state_->button(b, true);
    // One step per 16 ms, matching kDragStep: 100 ms gives 6 steps and at least 96 ms of waiting.
    std::uint32_t steps = duration_ms / 16;
    if (steps < 1) {
        state_->button(b, false);
        state_->sync();
        return {};
    }
    for (std::uint32_t i = 1; i <= steps; ++i) {
        // Interpolates from the start each time, so rounding errors do not add up. From 0 to 100
        // in 6 steps x is 17, 33, 50, 67, 83, 100; the last t is exactly 1 and lands on the
        // target.
        double t = static_cast<double>(i) / steps;
        auto x = static_cast<std::int32_t>(std::lround(from_x + (double(to_x) - from_x) * t));
        auto y = static_cast<std::int32_t>(std::lround(from_y + (double(to_y) - from_y) * t));
        std::this_thread::sleep_for(kDragStep);
        state_->move(x, y);
    }
    state_->button(b, false);
    state_->sync();
    return {};
}

}  // namespace vek::gui
