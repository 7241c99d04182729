// The page scripts. Kept as raw literals so they read as JavaScript.
#include "browser/page_scripts.h"

#include <charconv>

#include "core/json.h"

namespace vek::browser {

namespace {

constexpr std::string_view kSnapshot = R"JS((() => {
const refs = window.__vekAgentRefs || (window.__vekAgentRefs = {});
const ids = window.__vaIds || (window.__vaIds = new WeakMap());
let next = window.__vaNext || 0;
const lines = [];
let count = 0;
const vw = innerWidth, vh = innerHeight;
const styles = new Map();
const cs = el => { let s = styles.get(el); if (!s) { s = getComputedStyle(el); styles.set(el, s); } return s; };
const norm = v => (v == null ? '' : String(v)).replace(/\s+/g, ' ').trim();
const NATIVE = new Set(['A','BUTTON','INPUT','SELECT','TEXTAREA','SUMMARY','LABEL','OPTION']);
const ROLES = new Set(['button','link','checkbox','radio','tab','menuitem','menuitemcheckbox','menuitemradio','textbox','combobox','switch','option','searchbox','slider','spinbutton','treeitem']);
const parentOf = el => el.parentElement || (el.parentNode && el.parentNode.host) || null;
const visible = el => {
  const r = el.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0) return false;
  if (r.bottom < -200 || r.top > vh + 200) return false;
  const s = cs(el);
  return s.visibility !== 'hidden' && s.display !== 'none' && (s.opacity !== '0' || el.tagName === 'INPUT');
};
const basis = el => {
  const t = el.tagName;
  if (t === 'BODY' || t === 'HTML') return null;
  if (NATIVE.has(t)) return (t === 'INPUT' && el.type === 'hidden') ? null : '';
  if (t === 'CANVAS') return 'canvas';
  const role = el.getAttribute('role');
  if (role && ROLES.has(role)) return '';
  if (el.isContentEditable) { const p = parentOf(el); return p && p.isContentEditable ? null : ''; }
  if (el.hasAttribute('onclick') || typeof el.onclick === 'function') return 'onclick';
  if (el.tabIndex >= 0) return 'tabindex';
  if (cs(el).cursor === 'pointer') {
    const p = parentOf(el);
    if (!(p instanceof Element) || cs(p).cursor !== 'pointer') return 'pointer';
  }
  return null;
};
const reachable = el => {
  if (el.disabled) return true;
  const r = el.getBoundingClientRect();
  const y = r.top + r.height / 2;
  if (y <= 0 || y >= vh || r.right <= 0 || r.left >= vw) return true;
  const root = el.getRootNode();
  const at = root && typeof root.elementFromPoint === 'function' ? root : document;
  for (const f of [0.5, 0.2, 0.8]) {
    const x = Math.min(Math.max(r.left + r.width * f, 1), vw - 1);
    const hit = at.elementFromPoint(x, y);
    if (!hit || hit === el || el.contains(hit)) return true;
    const hr = hit.getRootNode();
    if (hr && hr.host && el.contains(hr.host)) return true;
    if (hit.tagName === 'LABEL' && hit.control === el) return true;
  }
  return false;
};
const toggleOf = el => {
  if (el.tagName === 'INPUT') return null;
  const i = el.querySelector('input[type=radio],input[type=checkbox]');
  if (!i) return null;
  const s = cs(i);
  return (s.display === 'none' || s.visibility === 'hidden' || i.hidden) ? i : null;
};
const classHint = el => {
  const c = typeof el.className === 'string' ? el.className : (el.className && el.className.baseVal) || '';
  const tok = c.split(/\s+/).find(t => t && t.length <= 40 && /[A-Za-z]{3}/.test(t));
  return tok ? '.' + tok : '';
};
const labelText = el => {
  const ls = el.labels;
  if (!ls || !ls.length) return '';
  const c = ls[0].cloneNode(true);
  c.querySelectorAll('input,select,textarea,button,option').forEach(n => n.remove());
  return norm(c.textContent);
};
const nameOf = el => {
  for (const a of ['aria-label', 'placeholder', 'title', 'alt']) {
    const v = norm(el.getAttribute(a));
    if (v) return { name: v.slice(0, 120) };
  }
  const lt = labelText(el);
  if (lt) return { name: lt.slice(0, 120) };
  let inner = norm(el.innerText);
  if (!inner) inner = norm(el.value);
  if (inner) return { name: inner.slice(0, 120), inner: true, covers: inner.length <= 120 };
  const d = el.querySelector('img[alt], [aria-label], svg title');
  if (d) {
    const v = norm(d.tagName.toLowerCase() === 'title' ? d.textContent : (d.getAttribute('alt') || d.getAttribute('aria-label')));
    if (v) return { name: v.slice(0, 80) };
  }
  return { name: '', hint: classHint(el) };
};
const roleOf = (el, toggle) => {
  if (toggle) return toggle.type;
  const r = el.getAttribute('role');
  if (r) return r;
  const t = el.tagName;
  if (t === 'A') return 'link';
  if (t === 'BUTTON') return 'button';
  if (t === 'INPUT') { const ty = (el.type || '').toLowerCase(); return ty === 'checkbox' || ty === 'radio' ? ty : 'textbox'; }
  if (t === 'TEXTAREA') return 'textbox';
  if (t === 'SELECT') return 'combobox';
  return t.toLowerCase();
};
const idOf = el => { let id = ids.get(el); if (!id) { id = ++next; ids.set(el, id); } refs[id] = el; return id; };
const indent = depth => ' '.repeat(Math.min(depth, 10) * 2);
const q = s => JSON.stringify(s);
const hidesValue = el => el.tagName === 'BUTTON' || (el.tagName === 'INPUT' && ['checkbox', 'radio', 'password'].includes((el.type || '').toLowerCase()));
const elementLine = (el, depth, b, toggle) => {
  const n = nameOf(el);
  let name = n.name;
  if (b && n.inner && !n.covers) name = name.slice(0, 60) + '\u2026';
  const parts = [roleOf(el, toggle)];
  if (name) parts.push(q(name)); else if (n.hint) parts.push(n.hint);
  parts.push('#e' + idOf(el));
  if ('value' in el && el.value && !hidesValue(el)) parts.push('=' + q(String(el.value).slice(0, 80)));
  if (el.getAttribute('aria-checked') === 'true' || el.getAttribute('aria-pressed') === 'true') parts.push('(on)');
  if (el.getAttribute('aria-expanded') === 'true') parts.push('(expanded)');
  if (el.disabled === true) parts.push('(disabled)');
  if (el.checked === true || (toggle && toggle.checked)) parts.push('(checked)');
  if (el.tagName === 'A' && el.href) parts.push('-> ' + String(el.href).slice(0, 160));
  if (b) parts.push('[' + b + ']');
  lines.push(indent(depth) + parts.join(' '));
  count++;
  return n;
};
const printed = new Set();
const area = r => r.width * r.height;
const walk = (node, depth, quiet, outer) => {
  if (depth > 40) return;
  for (const el of node.children) {
    const t = el.tagName;
    if (t === 'SCRIPT' || t === 'STYLE' || t === 'NOSCRIPT' || el.__vaOverlay) continue;
    const vis = visible(el);
    const b = (printed.has(el) || !vis) ? null : basis(el);
    const same = !!b && !!outer && area(outer.getBoundingClientRect()) <= 1.15 * area(el.getBoundingClientRect());
    let appended = false, childQuiet = quiet, childOuter = outer;
    if (b !== null && !same && reachable(el)) {
      printed.add(el);
      const n = elementLine(el, depth, b, toggleOf(el));
      appended = true;
      childOuter = el;
      childQuiet = !!n.covers;
    } else if (!quiet && vis) {
      const own = [...el.childNodes].filter(c => c.nodeType === 3).map(c => norm(c.textContent)).filter(Boolean).join(' ');
      if (own.length > 1) { lines.push(indent(depth) + 'text ' + q(own.slice(0, 200))); appended = true; }
    }
    const d = appended ? depth + 1 : depth;
    walk(el, d, childQuiet, childOuter);
    if (el.shadowRoot) walk(el.shadowRoot, depth + 1, childQuiet, childOuter);
  }
};
walk(document.body, 0, false, null);
window.__vaNext = next;
return JSON.stringify({ title: document.title.replace(/^\u{1F916} /u, ''), url: location.href, text: lines.join('\n'), refs: count });
})())JS";

// The body can still be missing while a document loads, which gives an empty text. innerText
// leaves out hidden content, and runs of three or more line breaks shrink to two.
constexpr std::string_view kPageText =
    R"JS((() => { const b = document.body; if (!b) return ''; return b.innerText.replace(/\n{3,}/g, '\n\n'); })())JS";

// First half of the wrapper for report_eval. The listeners go in before the expression runs, so
// errors thrown in callbacks are caught as well. It ends inside an open double parenthesis, where
// the expression is inserted, so "a, b" counts as one value and not as two arguments.
constexpr std::string_view kReportHead = R"JS((async () => {
const errs = [];
const onError = e => { errs.push(String(e && e.error && e.error.stack ? e.error.stack : (e && e.message) || e).slice(0, 300)); };
const onRejection = e => { const r = e && e.reason; errs.push('unhandled rejection: ' + String(r && r.stack ? r.stack : r).slice(0, 300)); };
window.addEventListener('error', onError);
window.addEventListener('unhandledrejection', onRejection);
try {
  const value = await Promise.race([
    Promise.resolve((
)JS";

// Second half, which closes what the head opened. The line break at its start matters: an
// expression that ends in a // comment would otherwise swallow the closing parentheses. The race
// gives up after 10 s but does not stop the page's code, and the finally block takes the listeners
// off again on every path. The object's field names are the ones report_eval reads.
constexpr std::string_view kReportTail = R"JS(
    )),
    new Promise((_, reject) => setTimeout(() => reject(new Error('__va_unsettled')), 10000)),
  ]);
  return { ok: true, v: value === undefined ? null : value, undef: value === undefined, errs };
} catch (e) {
  return { ok: false, unsettled: !!(e && e.message === '__va_unsettled'), err: String(e && e.stack ? e.stack : e).slice(0, 800), errs };
} finally {
  window.removeEventListener('error', onError);
  window.removeEventListener('unhandledrejection', onRejection);
}
})())JS";

// Empties the overlay but leaves its host in place for the next drawing. This takes away label
// layers as well as highlight boxes.
constexpr std::string_view kClearOverlay =
    R"JS((() => { const r = window.__vaRoot; if (r) { while (r.firstChild) r.firstChild.remove(); } return true; })())JS";

// Defines overlayRoot and draws nothing, so it has to be spliced in ahead of code that calls it.
// The shadow root is closed and cannot be reached through the host, which is why it is kept in
// __vaRoot. The __vaOverlay mark lets the snapshot and the mutation tracker ignore the host, and
// pointer-events:none lets clicks and elementFromPoint pass through to the page. A page that
// replaces its content may drop the host, in which case a new one is made.
constexpr std::string_view kOverlayHost = R"JS(
const overlayRoot = () => {
  let host = window.__vaHost;
  if (!host || !host.isConnected) {
    host = document.createElement('div');
    host.__vaOverlay = true;
    host.setAttribute('aria-hidden', 'true');
    host.style.cssText = 'position:fixed;inset:0;pointer-events:none;z-index:2147483647;';
    window.__vaRoot = host.attachShadow({ mode: 'closed' });
    document.documentElement.appendChild(host);
    window.__vaHost = host;
  }
  return window.__vaRoot;
};
)JS";

// Draws a numbered frame around each referenced element that lies in the viewport, 150 at most,
// and returns how many were drawn. The colour follows from the number: element 10 gets hue 470 %
// 360 = 110, so it keeps its colour between drawings. The frames are placed in viewport
// coordinates and do not follow scrolling. __vaLabels holds just the latest layer, so the remove
// script should run before labels are drawn again.
constexpr std::string_view kLabelsBody = R"JS(
const layer = document.createElement('div');
window.__vaLabels = layer;
const refs = window.__vekAgentRefs || {};
let drawn = 0;
for (const key of Object.keys(refs)) {
  const el = refs[key];
  if (!el || !el.isConnected) continue;
  const r = el.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0) continue;
  if (r.bottom < 0 || r.right < 0 || r.top > innerHeight || r.left > innerWidth) continue;
  if (drawn >= 150) break;
  drawn++;
  const hue = (Number(key) * 47) % 360;
  const box = document.createElement('div');
  box.style.cssText = `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;box-sizing:border-box;border:1.5px solid hsl(${hue} 90% 45%);`;
  const tag = document.createElement('div');
  tag.textContent = 'e' + key;
  tag.style.cssText = `position:absolute;right:-1px;top:-15px;background:hsl(${hue} 90% 40%);color:#fff;font-weight:600;font-size:10px;line-height:14px;font-family:monospace;padding:0 3px;`;
  box.appendChild(tag);
  layer.appendChild(box);
}
overlayRoot().appendChild(layer);
return drawn;
)JS";

// Removes the label layer alone, so a highlight box that is still fading stays. Without a layer it
// does nothing, so it can be run at any time.
constexpr std::string_view kRemoveLabels =
    R"JS((() => { const l = window.__vaLabels; if (l) { l.remove(); window.__vaLabels = null; } return true; })())JS";

// Finds the element at a point and gives it a number from the same counter and maps as the
// snapshot. For a full-page point it scrolls first: py 3000 in an 800 pixel high window scrolls to
// 2600, which leaves y at 400 if the page is long enough. From the hit it climbs to the nearest
// usable ancestor, and for elements that merely show a pointer cursor on to the outermost one
// showing it. It stays a function in parentheses, ready for the arguments that point_lookup_script
// appends.
constexpr std::string_view kPointLookup = R"JS(((px, py, full) => {
let x = px, y = py;
if (full) { scrollTo(scrollX, Math.max(0, py - innerHeight / 2)); x = px - scrollX; y = py - scrollY; }
if (x < 0 || y < 0 || x > innerWidth || y > innerHeight) return JSON.stringify({ outside: true, x, y });
let el = document.elementFromPoint(x, y);
while (el && el.shadowRoot) { const inner = el.shadowRoot.elementFromPoint(x, y); if (!inner || inner === el) break; el = inner; }
if (!el || el === document.body || el === document.documentElement) return JSON.stringify({ x, y });
const TAGS = new Set(['A','BUTTON','INPUT','SELECT','TEXTAREA','SUMMARY','LABEL','OPTION','CANVAS','IFRAME','VIDEO']);
const ROLES = new Set(['button','link','checkbox','radio','tab','menuitem','menuitemcheckbox','menuitemradio','textbox','combobox','switch','option','searchbox','slider','spinbutton','treeitem']);
const up = n => n.parentElement || (n.parentNode && n.parentNode.host) || null;
const pointer = n => getComputedStyle(n).cursor === 'pointer';
const candidate = n => TAGS.has(n.tagName) || ROLES.has(n.getAttribute('role')) || n.isContentEditable ||
  n.hasAttribute('onclick') || typeof n.onclick === 'function' || n.tabIndex >= 0 || pointer(n);
let target = null;
for (let n = el; n && n !== document.body && n !== document.documentElement; n = up(n)) { if (candidate(n)) { target = n; break; } }
if (!target) target = el;
if (!TAGS.has(target.tagName) && pointer(target)) {
  for (let n = up(target); n && n !== document.body && n !== document.documentElement && pointer(n); n = up(n)) target = n;
}
const ids = window.__vaIds || (window.__vaIds = new WeakMap());
const refs = window.__vekAgentRefs || (window.__vekAgentRefs = {});
let id = ids.get(target);
if (!id) { id = (window.__vaNext || 0) + 1; window.__vaNext = id; ids.set(target, id); }
refs[id] = target;
const norm = v => (v == null ? '' : String(v)).replace(/\s+/g, ' ').trim();
const name = [target.getAttribute('aria-label'), target.getAttribute('title'), target.innerText, target.value].map(norm).find(Boolean) || '';
const role = target.getAttribute('role') || target.tagName.toLowerCase();
let desc = role;
if (name) desc += ' ' + JSON.stringify(name.slice(0, 60));
else {
  const c = typeof target.className === 'string' ? target.className : (target.className && target.className.baseVal) || '';
  const tok = c.split(/\s+/).find(t => /[A-Za-z]{3}/.test(t));
  if (tok) desc += ' .' + tok;
}
return JSON.stringify({ id, x, y, target: desc });
}))JS";

// Opening lines shared by several scripts. They declare refs and el for the code that follows and
// leave with null when the number is unknown or the element is no longer in the document. Because
// of that return they must stand inside a function body.
std::string element_lookup(std::uint64_t n) {
    return "const refs = window.__vekAgentRefs; const el = refs && refs[" + std::to_string(n) +
           "]; if (!el || !el.isConnected) return null;\n";
}

// A JSON string is also a valid JavaScript literal, so quotes, backslashes and line breaks in the
// text stay data and cannot end the literal early.
std::string js_string(std::string_view text) { return json_dump(Json(std::string(text))); }

// Shortest text that reads back as the same number, without an exponent.
std::string js_number(double value) {
    // Fixed notation writes large and tiny numbers out in full. The longest doubles need well
    // under 400 characters, so the buffer is large enough for any of them.
    char buffer[512];
    auto done = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (done.ec != std::errc()) return "0";
    return std::string(buffer, done.ptr);
}

}  // namespace

std::string_view page_snapshot_script() { return kSnapshot; }
std::string_view page_text_script() { return kPageText; }

// Inserts the expression as code, unquoted and unchanged. If it does not parse in that place, the
// whole wrapper fails to parse, and report_eval relies on this to fall back to a bare run.
std::string eval_report_wrapper(std::string_view expression) {
    std::string out(kReportHead);
    out += expression;
    out += kReportTail;
    return out;
}

std::string_view clear_overlay_script() { return kClearOverlay; }

std::string_view label_overlay_script() {
    // Joined once, on the first call, and kept for the life of the program, so the returned view
    // stays valid. The host part comes first because the body calls overlayRoot.
    static const std::string script = "(() => {" + std::string(kOverlayHost) + std::string(kLabelsBody) + "})()";
    return script;
}

std::string_view remove_labels_script() { return kRemoveLabels; }

// Gives the point to click, the middle of the element in viewport coordinates. There are three
// answers: null when the element is gone, 'hidden' when it has no layout, or a JSON pair as text.
std::string locate_element_script(std::uint64_t n) {
    // The box is measured again after scrolling, since the first position is out of date by then.
    // The instant behaviour matters here: with smooth scrolling the second measurement would catch
    // the element on its way. A box at left 100 with width 50 gives x = 125.
    return "(() => {" + element_lookup(n) +
           "const box = el.getBoundingClientRect();\n"
           "if (box.width <= 0 && box.height <= 0 && el.getClientRects().length === 0) return 'hidden';\n"
           "el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });\n"
           "const r = el.getBoundingClientRect();\n"
           "return JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]);\n})()";
}

// Draws a labelled frame around the element and marks the tab's title with a robot sign. The title
// is tested first, so repeated highlights add the sign once. The page scripts and page_state strip
// exactly this prefix, so a change to it has to be made in all of them.
std::string highlight_script(std::uint64_t n, std::string_view label) {
    // The frame reaches 3 pixels beyond the element on each side, hence the 6 added to width and
    // height. It starts to fade after 900 ms and is removed 320 ms later, just after the 300 ms
    // transition has ended.
    return "(() => {" + element_lookup(n) + std::string(kOverlayHost) +
           "if (!document.title.startsWith('\\u{1F916} ')) document.title = '\\u{1F916} ' + document.title;\n"
           "const b = el.getBoundingClientRect();\n"
           "const box = document.createElement('div');\n"
           "box.style.cssText = `position:fixed;left:${b.left - 3}px;top:${b.top - 3}px;width:${b.width + 6}px;"
           "height:${b.height + 6}px;box-sizing:border-box;border:2px solid #ff7f27;border-radius:6px;"
           "background:rgba(255,127,39,.12);box-shadow:0 0 0 4px rgba(255,127,39,.25);transition:opacity .3s;`;\n"
           "const tag = document.createElement('div');\n"
           "tag.textContent = " + js_string(label) + ";\n"
           "tag.style.cssText = 'position:absolute;left:-2px;top:-24px;background:#ff7f27;color:#fff;"
           "font:600 12px/20px system-ui;padding:0 8px;border-radius:4px;white-space:nowrap;';\n"
           "box.appendChild(tag);\n"
           "overlayRoot().appendChild(box);\n"
           "setTimeout(() => { box.style.opacity = '0'; setTimeout(() => box.remove(), 320); }, 900);\n"
           "return true;\n})()";
}

// Focuses the element and selects its whole content, so text typed next replaces the old value
// instead of adding to it. Fields with a select method use that, and editable page regions need a
// range over their content. A missing element answers 'gone' instead of null, so the caller always
// receives a text.
std::string focus_script(std::uint64_t n) {
    return "(() => {const r = window.__vekAgentRefs; const el = r && r[" + std::to_string(n) +
           "]; if (!el || !el.isConnected) return 'gone';\n"
           "el.focus();\n"
           "if (typeof el.select === 'function') el.select();\n"
           "else if (el.isContentEditable) { const range = document.createRange(); range.selectNodeContents(el);"
           " const s = getSelection(); s.removeAllRanges(); s.addRange(range); }\n"
           "return 'ok';\n})()";
}

// Meant to follow typing: it fires change first, because handlers for that event may reformat the
// value, and then reads what the field really holds. Elements without a value, such as editable
// regions, give their text content.
std::string read_back_script(std::uint64_t n) {
    // The content of a password field does not leave the page: the answer has secret set and an
    // empty value, which lets the caller tell it from a field that is really empty.
    return "(() => {" + element_lookup(n) +
           "el.dispatchEvent(new Event('change', { bubbles: true }));\n"
           "const secret = el.tagName === 'INPUT' && (el.type || '').toLowerCase() === 'password';\n"
           "const value = 'value' in el ? String(el.value) : (el.textContent || '');\n"
           "return JSON.stringify({ secret, value: secret ? '' : value });\n})()";
}

// Accepts an option by its value or by its visible text without surrounding blanks, and the first
// match in list order wins. For an option with value "de" and text " Germany ", both "de" and
// "Germany" work.
std::string select_script(std::uint64_t n, std::string_view wanted) {
    // Setting the value from a script fires no events, so input and then change are sent by hand,
    // in the order a real choice produces. Both bubble, because many pages listen on an ancestor.
    // An element without options ends in 'nooption'.
    return "(() => {const r = window.__vekAgentRefs; const el = r && r[" + std::to_string(n) +
           "]; if (!el || !el.isConnected) return 'gone';\n"
           "const wanted = " + js_string(wanted) + ";\n"
           "const opt = [...(el.options || [])].find(o => o.value === wanted || o.text.trim() === wanted);\n"
           "if (!opt) return 'nooption';\n"
           "el.value = opt.value;\n"
           "el.dispatchEvent(new Event('input', { bubbles: true }));\n"
           "el.dispatchEvent(new Event('change', { bubbles: true }));\n"
           "return 'ok';\n})()";
}

// Appends the call to the lookup function, as in "(...)(12.5, 40, true)". With full_page the
// coordinates count from the top left of the whole page, otherwise from that of the viewport, and
// the script may scroll the page in the first case.
std::string point_lookup_script(double x, double y, bool full_page) {
    return std::string(kPointLookup) + "(" + js_number(x) + ", " + js_number(y) + ", " + (full_page ? "true" : "false") + ")";
}

}  // namespace vek::browser
