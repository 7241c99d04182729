// The page-side locator: finds elements by label, role and name, text or CSS for recipes and
// wait_for, describes an element by the first locator that identifies it, tells password
// fields, extracts text and runs the point-and-pick overlay. It numbers elements in the same
// page registry as the snapshot, so a resolved element is acted on by its reference.
export interface Locator {
  label?: string;
  role?: string;
  name?: string;
  text?: string;
  css?: string;
  nth?: number;
}

export function locatorOf(v: unknown): Locator | null {
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const r = v as Record<string, unknown>;
  const out: Locator = {};
  for (const key of ["label", "role", "name", "text", "css"] as const) if (typeof r[key] === "string" && r[key]) out[key] = r[key] as string;
  if (typeof r.nth === "number" && Number.isInteger(r.nth) && r.nth >= 0) out.nth = r.nth;
  return out.label || out.role || out.text || out.css ? out : null;
}

// How the model reads a locator: field "label", role "name", text "…", css selector, #n.
export function describeLocator(l: Locator): string {
  let s = l.label ? `field ${JSON.stringify(l.label)}` : l.role ? `${l.role}${l.name ? ` ${JSON.stringify(l.name)}` : ""}` : l.text ? `text ${JSON.stringify(l.text)}` : `css ${l.css ?? ""}`;
  if (l.nth !== undefined) s += ` (#${l.nth + 1})`;
  return s;
}

export const LOCATOR_SCRIPT = String.raw`(() => { if (window.__vaLoc) return window.__vaLoc;
const norm = v => (v == null ? '' : String(v)).replace(/\s+/g, ' ').trim();
const visible = el => { const r = el.getBoundingClientRect(); if (r.width <= 0 || r.height <= 0) return false; const s = getComputedStyle(el); return s.visibility !== 'hidden' && s.display !== 'none'; };
const TAGS = new Set(['A','BUTTON','INPUT','SELECT','TEXTAREA','SUMMARY','LABEL','OPTION']);
const pointer = el => { try { return getComputedStyle(el).cursor === 'pointer'; } catch (e) { return false; } };
const interactive = el => TAGS.has(el.tagName) || el.hasAttribute('role') || el.hasAttribute('tabindex') || el.isContentEditable || el.hasAttribute('onclick') || (pointer(el) && !(el.parentElement && pointer(el.parentElement)));
const FIELDS = new Set(['INPUT','SELECT','TEXTAREA']);
const roleOf = el => { const r = el.getAttribute('role'); if (r) return r; const t = el.tagName;
  if (t === 'A') return 'link'; if (t === 'BUTTON') return 'button'; if (t === 'SELECT') return 'combobox'; if (t === 'TEXTAREA') return 'textbox';
  if (t === 'INPUT') { const ty = (el.type || 'text').toLowerCase(); if (ty === 'checkbox' || ty === 'radio') return ty; if (['submit','button','reset','image'].includes(ty)) return 'button'; return 'textbox'; }
  return ''; };
const labelOf = el => { const a = el.getAttribute('aria-label'); if (a) return norm(a);
  const lb = el.getAttribute('aria-labelledby'); if (lb) { const t = lb.split(/\s+/).map(id => { const n = document.getElementById(id); return n ? norm(n.innerText || n.textContent) : ''; }).filter(Boolean).join(' '); if (t) return t; }
  const l = el.labels && el.labels[0]; if (l) { const c = l.cloneNode(true); c.querySelectorAll('input,select,textarea,button').forEach(n => n.remove()); const t = norm(c.textContent); if (t) return t; }
  return norm(el.getAttribute('placeholder')); };
const nameOf = el => { const n = labelOf(el) || norm(el.getAttribute('title')) || norm(el.getAttribute('alt')) || norm(el.innerText) || ((el.type === 'submit' || el.type === 'button') ? norm(el.value) : ''); return n.slice(0, 120); };
const candidates = () => [...document.querySelectorAll('*')].filter(el => interactive(el) && visible(el));
const pickMatches = (list, get, want) => { const w = norm(want).toLowerCase(); const exact = list.filter(el => get(el).toLowerCase() === w); return exact.length ? exact : list.filter(el => get(el).toLowerCase().includes(w)); };
const directText = el => norm([...el.childNodes].filter(n => n.nodeType === 3).map(n => n.textContent).join(' '));
const matches = loc => { let list;
  if (loc.css) { try { list = [...document.querySelectorAll(loc.css)].filter(visible); } catch (e) { return []; } }
  else if (loc.label) list = pickMatches(candidates().filter(el => FIELDS.has(el.tagName) || el.isContentEditable || ['textbox','combobox','searchbox'].includes(roleOf(el))), labelOf, loc.label);
  else if (loc.role) { list = candidates().filter(el => roleOf(el) === loc.role); if (loc.name) list = pickMatches(list, nameOf, loc.name); }
  else if (loc.text) { list = pickMatches(candidates(), nameOf, loc.text); if (!list.length) list = pickMatches([...document.body.querySelectorAll('*')].filter(el => visible(el) && directText(el)), directText, loc.text); }
  else list = [];
  return list; };
const refOf = el => { const ids = window.__vaIds || (window.__vaIds = new WeakMap()); const refs = window.__vekAgentRefs || (window.__vekAgentRefs = {});
  let id = ids.get(el); if (!id) { id = (window.__vaNext || 0) + 1; window.__vaNext = id; ids.set(el, id); } refs[id] = el; return id; };
const secret = el => { if (!el) return false; const t = (el.type || '').toLowerCase(); const hint = ((el.getAttribute('autocomplete') || '') + ' ' + (el.getAttribute('name') || '')).toLowerCase();
  return t === 'password' || /password|passwd|密码/.test(hint); };
const unique = (el, loc) => { const m = matches(loc); return m.length === 1 && m[0] === el; };
const describe = el => { const tries = [];
  const label = labelOf(el); if (label && FIELDS.has(el.tagName)) tries.push({ label });
  const role = roleOf(el), name = nameOf(el); if (role && name && name.length <= 80) tries.push({ role, name });
  if (el.id && !/\d{3,}|[:_-][a-z0-9]{6,}$/i.test(el.id)) tries.push({ css: '#' + CSS.escape(el.id) });
  if (el.getAttribute('name')) tries.push({ css: el.tagName.toLowerCase() + '[name="' + el.getAttribute('name') + '"]' });
  for (const t of tries) if (unique(el, t)) return t;
  for (const t of tries) { const at = matches(t).indexOf(el); if (at >= 0) return Object.assign({}, t, { nth: at }); }
  return null; };
const api = {
  resolve(loc) { const m = matches(loc); const el = m[loc.nth || 0]; if (!el) return { count: m.length }; return { count: m.length, id: refOf(el), secret: secret(el) }; },
  describe(id) { const el = (window.__vekAgentRefs || {})[id]; if (!el) return null; return { locator: describe(el), secret: secret(el) }; },
  secret(id) { return secret((window.__vekAgentRefs || {})[id]); },
  extract(loc, attr, all) { const m = matches(loc); const pick = el => attr === 'value' ? (el.value == null ? '' : String(el.value)) : attr ? (el.getAttribute(attr) || '') : norm(el.innerText || el.textContent);
    if (all) return m.map(pick); const el = m[loc.nth || 0]; return el ? pick(el) : null; },
  pick(tip) { api.unpick(); const box = document.createElement('div'); box.id = '__va_pick_box';
    box.style.cssText = 'position:fixed;pointer-events:none;border:2px solid #f97316;background:rgba(249,115,22,.12);z-index:2147483647;display:none';
    const banner = document.createElement('div'); banner.id = '__va_pick_banner'; banner.textContent = tip;
    banner.style.cssText = 'position:fixed;top:8px;left:50%;transform:translateX(-50%);background:#111;color:#fff;padding:8px 14px;border-radius:8px;font:14px sans-serif;z-index:2147483647';
    document.documentElement.append(box, banner); window.__vaPicked = null;
    const target = e => { let el = e.target; while (el && el !== document.body && !interactive(el)) el = el.parentElement; return el && el !== document.body ? el : e.target; };
    const move = e => { const r = target(e).getBoundingClientRect(); Object.assign(box.style, { display: 'block', left: r.left + 'px', top: r.top + 'px', width: r.width + 'px', height: r.height + 'px' }); };
    const click = e => { e.preventDefault(); e.stopPropagation(); const el = target(e); window.__vaPicked = { id: refOf(el), role: roleOf(el) || el.tagName.toLowerCase(), name: nameOf(el) }; api.unpick(); };
    const key = e => { if (e.key === 'Escape') { window.__vaPicked = { cancelled: true }; api.unpick(); } };
    addEventListener('mousemove', move, true); addEventListener('click', click, true); addEventListener('keydown', key, true);
    window.__vaUnpick = () => { removeEventListener('mousemove', move, true); removeEventListener('click', click, true); removeEventListener('keydown', key, true); box.remove(); banner.remove(); };
    return true; },
  picked() { return window.__vaPicked || null; },
  unpick() { if (window.__vaUnpick) { window.__vaUnpick(); window.__vaUnpick = null; } return true; },
};
window.__vaLoc = api; return api; })()`;

// An expression that runs one locator operation and answers its result as JSON text.
export function locatorCall(op: string, ...args: unknown[]): string {
  return `(() => { const loc = ${LOCATOR_SCRIPT}; return JSON.stringify(loc.${op}(${args.map((a) => JSON.stringify(a ?? null)).join(", ")})); })()`;
}
