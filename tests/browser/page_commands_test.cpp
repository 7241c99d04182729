// The page commands against a real headless Chromium: snapshots and their references, the
// element actions, keys, scrolling, evaluation, page text and the event logs.
#include <gtest/gtest.h>

#include "browser/browser_test_support.h"
#include "browser/event_capture.h"

namespace vek::browser {
namespace {

using test_support::BrowserSuite;

// Each test serves a small page, drives it through named browser commands, and checks both the
// command's answer and the page's own state, read back with a script. The references printed by
// browser_snapshot are what browser_act takes, so a snapshot comes before an action by reference.
// The handlers in this form page leave counters and flags on window, which show whether a key,
// hover or click really arrived and how often.
constexpr const char* kFormPage = R"HTML(<!doctype html><html><head><title>Form</title></head><body>
<h1>Sign in</h1>
<form id="f" onsubmit="event.preventDefault(); window.submitted = (window.submitted || 0) + 1; document.title = 'sent ' + window.submitted;">
  <label>User <input id="user" name="user" value=""></label>
  <label>Secret <input id="pw" type="password" value="hunter2"></label>
  <select id="colour"><option value="r">Red</option><option value="g"> Green </option></select>
  <input type="checkbox" id="keep" checked> Keep
  <button id="go" type="submit">Go</button>
</form>
<button id="plain" onclick="window.plainClicks = (window.plainClicks || 0) + 1">Plain</button>
<div id="hover" onclick="void 0" onmouseover="window.hovered = 'yes'" style="width:80px;height:30px">Hover me</div>
<button id="ghost" style="display:none" onclick="window.ghostClicked = 1">Ghost</button>
<a href="/next">Next page</a>
</body></html>)HTML";

// The reference printed on the first snapshot line that contains `needle`.
std::string ref_on_line(const std::string& text, const std::string& needle) {
    // A needle that is not in the text gives an empty string, which callers can assert on.
    std::size_t line = text.find(needle);
    if (line == std::string::npos) return {};
    // The search starts at the needle, so a reference printed earlier on the page is not picked
    // up.
    std::size_t mark = text.find("#e", line);
    std::size_t end = mark + 2;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    // For "#e12" the digits start at mark + 2 and end two places later, so the result is "e12",
    // without the leading '#'.
    return "e" + text.substr(mark + 2, end - mark - 2);
}

class PageCommands : public BrowserSuite {};

TEST_F(PageCommands, SnapshotNumbersTheControlsAndNeverPrintsAPassword) {
    open_page("/form", kFormPage);
    Json snap = ok("browser_snapshot", Json{{"args", Json::object()}});
    std::string text = snap["text"];
    EXPECT_NE(text.find("button \"Go\" #e"), std::string::npos) << text;
    EXPECT_NE(text.find("link \"Next page\" #e"), std::string::npos) << text;
    EXPECT_NE(text.find("(checked)"), std::string::npos) << text;
    // The password stands in the page's markup as the field's initial value, so its absence shows
    // that the snapshot withholds it.
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("Ghost"), std::string::npos) << "a hidden control is not listed";
    // The page shows eight candidates: two text fields, the select, the checkbox, two buttons, the
    // hover box and the link. The bound of six leaves some slack.
    EXPECT_GE(snap["refs"].get<int>(), 6);
    EXPECT_EQ(snap["title"], "Form");
    // Without the diff argument the field is present but null.
    EXPECT_TRUE(snap["diff"].is_null());

    // The page has not changed since the first snapshot, so the diff is empty on both sides and
    // the text is blank, while total_chars still gives the size of the full listing.
    Json again = ok("browser_snapshot", Json{{"args", {{"diff", true}}}});
    EXPECT_EQ(again["text"], "");
    EXPECT_EQ(again["diff"]["added"], Json::array());
    EXPECT_EQ(again["diff"]["removed"], Json::array());
    EXPECT_EQ(again["total_chars"], snap["total_chars"]);

    // Forty is far below the listing's size. The notice about the cut is part of the text itself,
    // so the returned text can be longer than max_chars.
    Json cut = ok("browser_snapshot", Json{{"args", {{"max_chars", 40}}}});
    EXPECT_TRUE(cut["truncated"].get<bool>());
    EXPECT_NE(cut["text"].get<std::string>().find("bytes). Raise max_chars"), std::string::npos) << cut["text"];
}

TEST_F(PageCommands, FillSelectHoverAndClickActOnTheReferencedElements) {
    open_page("/form", kFormPage);
    // The references used below come from this one snapshot, so they must stay valid while the
    // fill, select and hover change the page.
    std::string text = ok("browser_snapshot", Json{{"args", Json::object()}})["text"];

    // "Zoë" is four bytes in UTF-8 but three characters, and the message counts characters.
    Json filled = ok("browser_act", Json{{"args", {{"action", "fill"}, {"ref", ref_on_line(text, "textbox \"User\"")}, {"value", "Zoë"}}}});
    EXPECT_EQ(filled["message"], "filled 3 characters into " + ref_on_line(text, "textbox \"User\""));
    EXPECT_EQ(filled["value"], "Zoë");
    EXPECT_EQ(page("document.getElementById('user').value"), "Zoë");

    // The option is matched by its visible label, although the markup pads it with spaces. The
    // answer carries the label, while the page's select holds the option's value, "g".
    Json selected = ok("browser_act", Json{{"args", {{"action", "select"}, {"ref", ref_on_line(text, "combobox")}, {"value", "Green"}}}});
    EXPECT_EQ(selected["value"], "Green");
    EXPECT_EQ(page("document.getElementById('colour').value"), "g");
    // Labels are compared with case, so "green" does not find "Green".
    std::string missing = err("browser_act", Json{{"args", {{"action", "select"}, {"ref", ref_on_line(text, "combobox")}, {"value", "green"}}}});
    EXPECT_EQ(missing, ref_on_line(text, "combobox") + " has no option \"green\"");

    Json hovered = ok("browser_act", Json{{"args", {{"action", "hover"}, {"ref", ref_on_line(text, "\"Hover me\"")}}}});
    EXPECT_EQ(hovered["message"], "hovered " + ref_on_line(text, "\"Hover me\""));
    EXPECT_EQ(page("window.hovered"), "yes");

    std::string plain = ref_on_line(text, "button \"Plain\"");
    // The reference is also accepted with the '#' that the snapshot prints, and the message
    // repeats it as it was given.
    Json clicked = ok("browser_act", Json{{"args", {{"action", "click"}, {"ref", "#" + plain}}}});
    EXPECT_EQ(clicked["message"], "clicked #" + plain);
    EXPECT_TRUE(clicked["point"].is_array());
    // Exactly one: a click must not reach the handler twice.
    EXPECT_EQ(page("String(window.plainClicks)"), "1");
    ASSERT_TRUE(clicked["thumb"].is_string());
    EXPECT_TRUE(clicked["viewport"].is_array());

    // The 'e' must be lower case; "E3" is rejected for its form, not looked up as an element.
    EXPECT_EQ(err("browser_act", Json{{"args", {{"action", "click"}, {"ref", "E3"}}}}),
              "INVALID_ARGUMENT: malformed ref: E3 (expected something like e3)");
    EXPECT_EQ(err("browser_act", Json{{"args", {{"action", "poke"}, {"ref", plain}}}}),
              "INVALID_ARGUMENT: unknown action poke. Available: click/fill/select/hover/scroll_into_view");
}

TEST_F(PageCommands, FillOfAPasswordFieldAnswersNoValue) {
    open_page("/form", kFormPage);
    std::string text = ok("browser_snapshot", Json{{"args", Json::object()}})["text"];
    std::string pw = ref_on_line(text, "textbox \"Secret\"");
    ASSERT_FALSE(pw.empty()) << text;
    Json filled = ok("browser_act", Json{{"args", {{"action", "fill"}, {"ref", pw}, {"value", "s3cret-pass"}}}});
    // For an ordinary field the answer repeats the value; for a password field it is null.
    EXPECT_TRUE(filled["value"].is_null()) << filled["value"];
    // The whole answer is searched, so the secret may not turn up in the message or another field
    // either.
    EXPECT_EQ(filled.dump().find("s3cret-pass"), std::string::npos);
    EXPECT_EQ(page("document.getElementById('pw').value"), "s3cret-pass");
}

TEST_F(PageCommands, AClickOnAnElementWithoutABoxIsRefused) {
    open_page("/form", kFormPage);
    // The script below stores into window.__vekAgentRefs without creating it, so the snapshot that
    // sets up that table has to run first.
    ok("browser_snapshot", Json{{"args", Json::object()}});
    // The hidden button has no reference yet: give it one the way a point lookup does.
    Json id = page("(() => { const el = document.getElementById('ghost'); window.__vaNext = (window.__vaNext || 0) + 1;"
                   " window.__vekAgentRefs[window.__vaNext] = el; return String(window.__vaNext); })()");
    // The script raises the counter and returns it as text: if it stood at 8, the button is stored
    // under 9 and its reference is "e9".
    std::string ref = "e" + id.get<std::string>();
    // An element with display:none has no box and so no point to click. The command has to fail
    // instead of calling the element's handler, which would have set window.ghostClicked.
    EXPECT_EQ(err("browser_act", Json{{"args", {{"action", "click"}, {"ref", ref}}}}), ref + " is not visible");
    EXPECT_EQ(page("String(window.ghostClicked)"), "undefined");
}

TEST_F(PageCommands, EnterSubmitsTheFormAndActivatesAFocusedButton) {
    open_page("/form", kFormPage);
    // focus() returns undefined; the comma makes the expression answer a string instead.
    page("document.getElementById('user').focus(), 'focused'");
    // Key names match in any case, and "return" below is another name for Enter. The message keeps
    // the caller's spelling.
    Json pressed = ok("browser_key", Json{{"args", {{"key", "ENTER"}}}});
    EXPECT_EQ(pressed["message"], "pressed ENTER");
    EXPECT_TRUE(page_becomes("String(window.submitted)", "1"));

    page("document.getElementById('plain').focus(), 'focused'");
    // Enter on a focused button outside the form fires that button's click handler.
    ok("browser_key", Json{{"args", {{"key", "return"}}}});
    EXPECT_TRUE(page_becomes("String(window.plainClicks)", "1"));

    // A single letter is no key name here, since typing text is the job of fill.
    EXPECT_EQ(err("browser_key", Json{{"args", {{"key", "a"}}}}),
              "INVALID_ARGUMENT: unknown key a. Available: Enter/Tab/Escape/Backspace/Delete/arrow keys/Home/End/PageUp/"
              "PageDown. Use fill to type regular text.");
}

TEST_F(PageCommands, TabMovesTheFocus) {
    open_page("/form", kFormPage);
    page("document.getElementById('user').focus(), 'focused'");
    ok("browser_key", Json{{"args", {{"key", "Tab"}}}});
    // The password field is the next focusable element after the user field in document order.
    EXPECT_TRUE(page_becomes("document.activeElement.id", "pw"));
}

TEST_F(PageCommands, ScrollMovesTheWindowAndClampsTheAmount) {
    // The page is tall enough that the amounts below, and not the end of the page, decide where
    // scrolling stops.
    open_page("/long", "<!doctype html><body style='margin:0'><div style='height:50000px'>tall</div></body>");
    // With no arguments the command scrolls down by 600.
    EXPECT_EQ(ok("browser_scroll", Json{{"args", Json::object()}}), "scrolled; current vertical position 600");
    EXPECT_EQ(ok("browser_scroll", Json{{"args", {{"direction", "up"}, {"amount", 100}}}}), "scrolled; current vertical position 500");
    // The amount is capped at 20000: from 500 the window moves to 20500, not to 100499.
    EXPECT_EQ(ok("browser_scroll", Json{{"args", {{"amount", 99999}}}}), "scrolled; current vertical position 20500");
    EXPECT_EQ(err("browser_scroll", Json{{"args", {{"direction", "Down"}}}}),
              "INVALID_ARGUMENT: direction must be one of up/down/left/right, got Down");
}

TEST_F(PageCommands, EvalAnswersValuesAsTextAndReportsPageErrors) {
    open_page("/blank", "<!doctype html><body>x</body>");
    EXPECT_EQ(page("1 + 2"), "3");
    EXPECT_EQ(page("'plain'"), "plain");
    // Objects come back as compact JSON with their keys in alphabetical order, whatever order the
    // page wrote them in.
    EXPECT_EQ(page("({b: 1, a: 2})"), "{\"a\":2,\"b\":1}");
    EXPECT_EQ(page("undefined"), "undefined");
    // The timer throws at once, while the promise resolves only after 50 ms, so the error falls
    // inside the time the command waits for its result.
    Json reported = ok("browser_eval", Json{{"args", {{"expression", "(setTimeout(() => { throw new Error('boom') }, 0), "
                                                                     "new Promise(r => setTimeout(() => r(7), 50)))"},
                                                    {"report", true}}}});
    std::string text = reported;
    // rfind with position 0 tests for a prefix: the value comes first and the list of page errors
    // follows it.
    EXPECT_EQ(text.rfind("7\n\nErrors thrown on the page while it ran:\n- ", 0), 0u) << text;
    EXPECT_NE(text.find("boom"), std::string::npos);
    // An error thrown by the expression itself fails the command, unlike one thrown elsewhere on
    // the page during the run.
    std::string thrown = err("browser_eval", Json{{"args", {{"expression", "(() => { throw new Error('bad') })()"}, {"report", true}}}});
    EXPECT_NE(thrown.find("Error: bad"), std::string::npos) << thrown;
    // Statements are accepted as well as a single expression; the answer is the value of the last
    // one.
    EXPECT_EQ(ok("browser_eval", Json{{"args", {{"expression", "let q = 4; q * 2;"}, {"report", true}}}}), "8");
}

TEST_F(PageCommands, TextFoldsBlankRunsAndCutsWithTheByteSize) {
    open_page("/text", "<!doctype html><body><pre>one\n\n\n\n\ntwo</pre><p>héllo wörld</p></body>");
    std::string text = ok("browser_text", Json{{"args", Json::object()}});
    // Five newlines in a row, which are four blank lines, fold into a single blank line.
    EXPECT_EQ(text.find("one\n\ntwo"), 0u) << text;
    // The cut applies to the folded text: "one" and two newlines make five characters, and the
    // third newline belongs to the notice.
    std::string cut = ok("browser_text", Json{{"args", {{"max_chars", 5}}}});
    EXPECT_EQ(cut.rfind("one\n\n\n\u2026 truncated (full size ", 0), 0u) << cut;
    EXPECT_NE(cut.find(" bytes)"), std::string::npos) << cut;
}

TEST_F(PageCommands, ConsoleAndNetworkLinesAreCapturedAndFiltered) {
    server_->route("/data", [](const testing::FixtureRequest&) { return testing::FixtureResponse::text(200, "{}", "application/json"); });
    open_page("/logs", "<!doctype html><body><script>console.log('hello', 42, {a: 1}); console.warn('Careful');"
                       "fetch('/data?token=abc123&x=1');</script></body>");
    bool seen = false;
    // The page's fetch may finish after loading does, so the log is polled for up to 400 times 50
    // ms, about 20 seconds.
    for (int i = 0; i < 400 && !seen; ++i) {
        Json lines = ok("browser_network", Json{{"args", {{"pattern", "/data"}}}});
        seen = !lines.empty();
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(seen);
    // Patterns ignore case: "/DATA" finds the request for "/data".
    Json network = ok("browser_network", Json{{"args", {{"pattern", "/DATA"}}}});
    ASSERT_EQ(network.size(), 1u);
    // Only the token's value is masked; the rest of the query stays readable.
    EXPECT_NE(network[0].get<std::string>().find("token=[REDACTED]&x=1"), std::string::npos) << network[0];
    EXPECT_EQ(network[0].get<std::string>().rfind("200 Fetch ", 0), 0u) << network[0];
    // Arguments are joined with spaces, and an object shows up as its class name, not its
    // contents.
    Json console = ok("browser_console", Json::object({{"args", Json::object()}}));
    EXPECT_NE(std::find(console.begin(), console.end(), Json("[log] hello 42 Object")), console.end()) << console;
    // The pattern limits what is returned, but clear empties the whole log: the "hello" line,
    // which did not match, is gone from the next read too.
    Json warned = ok("browser_console", Json{{"args", {{"pattern", "careful"}, {"clear", true}}}});
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0], "[warning] Careful");
    EXPECT_EQ(ok("browser_console", Json{{"args", Json::object()}}), Json::array());
}

TEST_F(PageCommands, FrontBringsTheTabForward) {
    std::string tab = open_page("/blank", "<!doctype html><body>x</body>");
    EXPECT_EQ(ok("browser_front", Json{{"tab", tab}}), "brought tab " + tab + " to the front");
    EXPECT_EQ(err("browser_front", Json{{"tab", "nope"}}), "NOT_FOUND: tab nope not found; run tabs to see the current ones");
}

TEST_F(PageCommands, CommandsWithoutABrowserSayHowToStartOne) {
    // This removes the installed session, so the commands below find no browser.
    take_browser_session();
    EXPECT_EQ(err("browser_snapshot", Json{{"args", Json::object()}}), "UNAVAILABLE: the browser is not running; run open first");
    // Polling for a frame with no browser is not an error; it answers null.
    EXPECT_TRUE(ok("browser_frame", Json::object()).is_null());
    // Malformed arguments are reported ahead of the missing browser, so these two errors name the
    // argument and not UNAVAILABLE.
    EXPECT_EQ(err("browser_text", Json::object()),
              "invalid args `args` for command `browser_text`: command browser_text missing required key args");
    EXPECT_EQ(err("browser_eval", Json{{"args", Json::object()}}),
              "invalid args `args` for command `browser_eval`: missing field `expression`");
}

}  // namespace
}  // namespace vek::browser
