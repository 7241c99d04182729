// Element, key and scroll actions.
#include "browser/actions.h"

#include <cmath>
#include <cstdio>

#include "browser/page_eval.h"
#include "browser/page_report.h"
#include "browser/page_scripts.h"
#include "browser/tabs.h"
#include "core/text.h"

namespace vek::browser {

namespace {

constexpr std::int64_t kScrollDefault = 600;
constexpr std::int64_t kScrollMax = 20000;

constexpr std::string_view kClickLabel = "Vek Agent \u00b7 click";
constexpr std::string_view kFillLabel = "Vek Agent \u00b7 fill";
constexpr std::string_view kSelectLabel = "Vek Agent \u00b7 select";

// Names must be lower case, because lookup_key lowers the request before comparing. Aliases are
// separate rows with the same spec, as "esc" and "escape".
struct KeyName {
    std::string_view name;
    KeySpec spec;
};

// Enter types a carriage return: the character event is what submits a form or activates
// the focused button.
constexpr KeyName kKeys[] = {
    {"enter", {"Enter", 13, "\r"}},         {"return", {"Enter", 13, "\r"}},
    {"tab", {"Tab", 9, nullptr}},           {"escape", {"Escape", 27, nullptr}},
    {"esc", {"Escape", 27, nullptr}},       {"backspace", {"Backspace", 8, nullptr}},
    {"delete", {"Delete", 46, nullptr}},    {"del", {"Delete", 46, nullptr}},
    {"arrowup", {"ArrowUp", 38, nullptr}},  {"up", {"ArrowUp", 38, nullptr}},
    {"arrowdown", {"ArrowDown", 40, nullptr}}, {"down", {"ArrowDown", 40, nullptr}},
    {"arrowleft", {"ArrowLeft", 37, nullptr}}, {"left", {"ArrowLeft", 37, nullptr}},
    {"arrowright", {"ArrowRight", 39, nullptr}}, {"right", {"ArrowRight", 39, nullptr}},
    {"home", {"Home", 36, nullptr}},        {"end", {"End", 35, nullptr}},
    {"pageup", {"PageUp", 33, nullptr}},    {"pagedown", {"PageDown", 34, nullptr}},
};

struct Target {
    SessionPtr session;
    TabRef tab;
};

Result<Target> target_of(const std::optional<std::string>& tab) {
    auto session = require_browser_session();
    if (!session) return std::move(session).take_error();
    auto resolved = resolve_tab(**session, tab);
    if (!resolved) return std::move(resolved).take_error();
    return Target{*session, *resolved};
}

// JSON has no form for NaN or infinity, so such a coordinate is sent as null.
Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(); }

// Sends one mouse event. A move carries no button and a click count of 0; press and release carry
// the left button and a count of 1.
Result<void> mouse_event(Target& t, const char* type, double x, double y, bool left) {
    Json params{{"type", type}, {"x", number_or_null(x)}, {"y", number_or_null(y)},
                {"button", left ? "left" : "none"}, {"clickCount", left ? 1 : 0}};
    if (left) params["buttons"] = std::string_view(type) == "mousePressed" ? 1 : 0;
    auto sent = t.session->call("Input.dispatchMouseEvent", params, t.tab.cdp_session_id);
    if (!sent) return std::move(sent).take_error();
    return {};
}

// The pointer arrives before the press, as with a real mouse. The first event that fails ends the
// sequence with its error.
Result<void> click_at(Target& t, double x, double y) {
    for (auto [type, left] : {std::pair{"mouseMoved", false}, std::pair{"mousePressed", true}, std::pair{"mouseReleased", true}}) {
        auto sent = mouse_event(t, type, x, y, left);
        if (!sent) return sent;
    }
    return {};
}

std::string stale_located(const std::string& ref) {
    return ref + " is stale: the page changed or navigated. Take a new snapshot before acting.";
}
std::string stale_acted(const std::string& ref) { return ref + " is stale; take a new snapshot before acting."; }

// Scrolls the element to the middle and answers its centre in viewport pixels.
Result<std::pair<double, double>> locate(Target& t, std::uint64_t n, const std::string& ref) {
    // Three answers are told apart: anything but a string means the reference is stale, "hidden"
    // means not visible, and other text must be a JSON array. "[120.5,40]" gives x 120.5 and y 40.
    auto answer = cdp_evaluate(*t.session, t.tab.cdp_session_id, locate_element_script(n));
    if (!answer) return std::move(answer).take_error();
    if (!answer->is_string()) return bare_error(stale_located(ref));
    // Must come before parsing: the bare word is not JSON and would be reported as bad
    // coordinates.
    if (*answer == Json("hidden")) return bare_error(ref + " is not visible");
    Json point = Json::parse(answer->get<std::string>(), nullptr, false);
    if (point.is_discarded()) return bare_error("failed to parse coordinates: not JSON");
    if (!point.is_array() || point.size() < 2 || !point[0].is_number() || !point[1].is_number()) {
        return bare_error("failed to parse coordinates: expected two numbers");
    }
    return std::make_pair(point[0].get<double>(), point[1].get<double>());
}

// A failed highlight is ignored, so the action it marks still goes on.
void highlight(Target& t, std::uint64_t n, std::string_view label) {
    (void)cdp_evaluate(*t.session, t.tab.cdp_session_id, highlight_script(n, label));
}

// Rounds halves away from zero before printing, so 2.5 gives "3", where printf alone would round
// to the even "2". This serves the message only; the click keeps its fractions.
std::string round_text(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", std::round(v));
    return buffer;
}

// What an action hands to the report. Fill sets the value from read_back and select from the
// request; the other actions leave it empty.
struct ActOutcome {
    std::string message;
    std::optional<std::string> value;
};

Result<ActOutcome> click_point(Target& t, const ActArgs& args) {
    // The reference is optional here. If it parses, its element is highlighted, but the click goes
    // to the given point without locate's stale and visibility checks.
    if (auto n = parse_ref_number(args.ref)) highlight(t, *n, kClickLabel);
    double x = *args.x;
    double y = *args.y;
    // Stored before the events go out, so the point stays on the session even when the click
    // fails.
    t.session->click_point.set(std::make_pair(x, y));
    auto clicked = click_at(t, x, y);
    if (!clicked) return std::move(clicked).take_error();
    settle_after_action(*t.session, t.tab.cdp_session_id);
    return ActOutcome{"clicked at (" + round_text(x) + ", " + round_text(y) + ")", std::nullopt};
}

// locate has to run first because it scrolls the element; coordinates taken before that would not
// match where the mouse events land.
Result<ActOutcome> click_ref(Target& t, std::uint64_t n, const std::string& ref) {
    auto at = locate(t, n, ref);
    if (!at) return std::move(at).take_error();
    highlight(t, n, kClickLabel);
    t.session->click_point.set(*at);
    auto clicked = click_at(t, at->first, at->second);
    if (!clicked) return std::move(clicked).take_error();
    settle_after_action(*t.session, t.tab.cdp_session_id);
    return ActOutcome{"clicked " + ref, std::nullopt};
}

Result<ActOutcome> hover_ref(Target& t, std::uint64_t n, const std::string& ref) {
    auto at = locate(t, n, ref);
    if (!at) return std::move(at).take_error();
    auto moved = mouse_event(t, "mouseMoved", at->first, at->second, false);
    if (!moved) return std::move(moved).take_error();
    return ActOutcome{"hovered " + ref, std::nullopt};
}

// locate does the scrolling itself, so its point is dropped. A stale or hidden element is still an
// error.
Result<ActOutcome> scroll_to_ref(Target& t, std::uint64_t n, const std::string& ref) {
    auto at = locate(t, n, ref);
    if (!at) return std::move(at).take_error();
    return ActOutcome{"scrolled to " + ref, std::nullopt};
}

// The field's value after the fill, never a password field's.
std::optional<std::string> read_back(Target& t, std::uint64_t n) {
    // The text is already in the field by now, so an unusable answer means no value in the report
    // and not a failed fill.
    auto answer = cdp_evaluate(*t.session, t.tab.cdp_session_id, read_back_script(n));
    if (!answer || !answer->is_string()) return std::nullopt;
    Json parsed = Json::parse(answer->get<std::string>(), nullptr, false);
    // The object test must come first: value() throws on other types, and text that did not parse
    // ends here too.
    if (!parsed.is_object() || parsed.value("secret", Json()) == Json(true)) return std::nullopt;
    return json_string_value(parsed.value("value", Json()));
}

// The point from locate is not used; the call scrolls to the field and refuses a stale or hidden
// one before anything is typed.
Result<ActOutcome> fill_ref(Target& t, std::uint64_t n, const std::string& ref, const std::string& text) {
    auto at = locate(t, n, ref);
    if (!at) return std::move(at).take_error();
    highlight(t, n, kFillLabel);
    auto focused = cdp_evaluate(*t.session, t.tab.cdp_session_id, focus_script(n));
    if (!focused) return std::move(focused).take_error();
    // The page can change after locate. Without this check the text would go to whatever element
    // holds the focus.
    if (*focused != Json("ok")) return bare_error(stale_acted(ref));
    // With nothing to insert, the delete editing command removes the current selection instead;
    // its result is not checked.
    if (text.empty()) {
        (void)cdp_evaluate(*t.session, t.tab.cdp_session_id, "document.execCommand('delete')");
    } else {
        auto inserted = t.session->call("Input.insertText", Json{{"text", text}}, t.tab.cdp_session_id);
        if (!inserted) return std::move(inserted).take_error();
    }
    // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é" is the two bytes C3
    // A9 and counts as 1.
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return ActOutcome{"filled " + std::to_string(count) + " characters into " + ref, read_back(t, n)};
}

// Works without locate, so visibility is not checked and the script's answer alone decides. The
// reported value is the requested text, not one read back from the page.
Result<ActOutcome> select_ref(Target& t, std::uint64_t n, const std::string& ref, const std::string& wanted) {
    highlight(t, n, kSelectLabel);
    auto answer = cdp_evaluate(*t.session, t.tab.cdp_session_id, select_script(n, wanted));
    if (!answer) return std::move(answer).take_error();
    std::string quoted = "\"" + wanted + "\"";
    if (*answer == Json("ok")) return ActOutcome{"selected " + quoted + " in " + ref, wanted};
    if (*answer == Json("nooption")) return bare_error(ref + " has no option " + quoted);
    return bare_error(stale_acted(ref));
}

// A click with both coordinates is taken before the reference is parsed, so it needs none. With
// only one coordinate it falls through to the reference. A bad reference is reported ahead of an
// unknown action, and a missing value counts as empty, which makes fill take its delete branch.
Result<ActOutcome> run_action(Target& t, const ActArgs& args) {
    if (args.action == "click" && args.x && args.y) return click_point(t, args);
    auto n = parse_ref_number(args.ref);
    if (!n) return std::move(n).take_error();
    std::string value = args.value.value_or("");
    if (args.action == "click") return click_ref(t, *n, args.ref);
    if (args.action == "fill") return fill_ref(t, *n, args.ref, value);
    if (args.action == "select") return select_ref(t, *n, args.ref, value);
    if (args.action == "hover") return hover_ref(t, *n, args.ref);
    if (args.action == "scroll_into_view") return scroll_to_ref(t, *n, args.ref);
    return invalid_argument("unknown action " + args.action + ". Available: click/fill/select/hover/scroll_into_view");
}

// A key with text goes down as keyDown carrying that text; one without goes as rawKeyDown, which
// types no character. Enter carries "\r", Tab nothing.
Result<void> press(Target& t, const KeySpec& key) {
    Json down{{"type", key.text ? "keyDown" : "rawKeyDown"}, {"key", key.key}, {"code", key.key},
              {"windowsVirtualKeyCode", key.virtual_code}, {"nativeVirtualKeyCode", key.virtual_code}};
    if (key.text) {
        down["text"] = key.text;
        down["unmodifiedText"] = key.text;
    }
    Json up{{"type", "keyUp"}, {"key", key.key}, {"code", key.key},
            {"windowsVirtualKeyCode", key.virtual_code}, {"nativeVirtualKeyCode", key.virtual_code}};
    for (const Json* event : {&down, &up}) {
        auto sent = t.session->call("Input.dispatchKeyEvent", *event, t.tab.cdp_session_id);
        if (!sent) return std::move(sent).take_error();
    }
    return {};
}

}  // namespace

// Strips leading "#" signs, then leading "e" letters, then one "+"; what remains must be digits
// only. "#e3" and "e+3" both give 3, while "e" alone leaves nothing and is malformed.
Result<std::uint64_t> parse_ref_number(std::string_view ref) {
    std::string_view rest = ref;
    while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == 'e') rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    auto malformed = [&] { return invalid_argument("malformed ref: " + std::string(ref) + " (expected something like e3)"); };
    if (rest.empty()) return malformed();
    std::uint64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return malformed();
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap: 18446744073709551615 still passes,
        // and one more is malformed.
        if (value > (UINT64_MAX - digit) / 10) return malformed();
        value = value * 10 + digit;
    }
    return value;
}

std::optional<KeySpec> lookup_key(std::string_view name) {
    std::string lower = unicode_lower(name);
    for (const auto& entry : kKeys) {
        if (entry.name == lower) return entry.spec;
    }
    return std::nullopt;
}

Result<OrderedJson> browser_act(const ActArgs& args) {
    auto t = target_of(args.tab);
    if (!t) return std::move(t).take_error();
    // Must be taken before the action, since page_state receives it afterwards as the earlier
    // point; a failed action returns its error without a report.
    auto mark = take_action_mark(*t->session, t->tab.cdp_session_id);
    auto outcome = run_action(*t, args);
    if (!outcome) return std::move(outcome).take_error();
    auto report = page_state(mark, outcome->message, outcome->value, *t->session, t->tab.cdp_session_id);
    return browser_result_json(report);
}

Result<OrderedJson> browser_key(const KeyArgs& args) {
    auto t = target_of(args.tab);
    if (!t) return std::move(t).take_error();
    auto mark = take_action_mark(*t->session, t->tab.cdp_session_id);
    auto key = lookup_key(args.key);
    // An unknown name is refused before any event reaches the page, but after the tab was
    // resolved, so a missing session is reported first.
    if (!key) {
        return invalid_argument("unknown key " + args.key +
                                ". Available: Enter/Tab/Escape/Backspace/Delete/arrow keys/Home/End/PageUp/PageDown. Use "
                                "fill to type regular text.");
    }
    auto pressed = press(*t, *key);
    if (!pressed) return std::move(pressed).take_error();
    settle_after_action(*t->session, t->tab.cdp_session_id);
    return browser_result_json(page_state(mark, "pressed " + args.key, std::nullopt, *t->session, t->tab.cdp_session_id));
}

Result<std::string> browser_scroll(const ScrollArgs& args) {
    auto t = target_of(args.tab);
    if (!t) return std::move(t).take_error();
    // The clamp also keeps the negations below from overflowing. "up" with 50000 becomes dy
    // -20000; a negative amount reverses the direction, so "up" with -300 gives dy 300.
    std::int64_t amount = std::clamp(args.amount.value_or(kScrollDefault), -kScrollMax, kScrollMax);
    std::string direction = args.direction.value_or("down");
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    if (direction == "down") dy = amount;
    else if (direction == "up") dy = -amount;
    else if (direction == "right") dx = amount;
    else if (direction == "left") dx = -amount;
    else return invalid_argument("direction must be one of up/down/left/right, got " + direction);
    // Only the two integers enter the script, not the direction text. It answers through String(),
    // so a result that is not a string shows as "?".
    auto answer = cdp_evaluate(*t->session, t->tab.cdp_session_id,
                               "(() => { window.scrollBy(" + std::to_string(dx) + ", " + std::to_string(dy) +
                                   "); return String(Math.round(window.scrollY)); })()");
    if (!answer) return std::move(answer).take_error();
    return "scrolled; current vertical position " + (answer->is_string() ? answer->get<std::string>() : std::string("?"));
}

}  // namespace vek::browser
