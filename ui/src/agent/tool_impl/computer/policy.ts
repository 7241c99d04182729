// The computer-use driver's rules as data: which actions act, type or take the machine, the
// tier and warnings of an application by its names, destructive control names, the system
// prompts only the user may answer, and the hints that close every failure.
import type { GuiAppEntry } from "../../../platform/commands";

export type Tier = "read" | "click" | "full";
export type Hint = "retry" | "observe" | "request_access" | "ask_user" | "other_route" | "stop";

export const HINT_TEXT: Readonly<Record<Hint, string>> = {
  retry: "nothing was sent; fix the call and send it again",
  observe: "look first (snapshot or screenshot), then act on what is there",
  request_access: "call request_access for this app first",
  ask_user: "only the user can clear this; ask them",
  other_route: "this route is closed; do not retry it another way",
  stop: "stop calling computer_use this turn and report to the user",
};

export const SEMANTIC_ACTIONS: ReadonlySet<string> = new Set([
  "press", "focus", "toggle", "select", "expand", "collapse", "show_menu", "set_value", "type_text", "increment", "decrement", "scroll_into_view",
]);
export const INPUT_ACTIONS: ReadonlySet<string> = new Set(["click", "double_click", "right_click", "move", "hover", "drag", "scroll", "key", "type", "wait"]);
// Observing, or moving nothing the user would notice: no lock, no tier beyond read.
export const NON_ACTING: ReadonlySet<string> = new Set(["probe", "apps", "open_app", "snapshot", "screenshot", "wait", "wait_for", "move", "hover", "scroll_into_view"]);
// Actions that write text, which a click-only application may not receive.
export const TYPING_ACTIONS: ReadonlySet<string> = new Set(["type", "key", "set_value", "type_text", "right_click"]);
// Semantic actions that, inside web content, reach the page through the pointer and so take the machine.
export const WEB_POINTER_SEMANTIC: ReadonlySet<string> = new Set(["press", "toggle", "select", "expand", "collapse", "show_menu", "increment", "decrement"]);
export const DANGER_CLICKS: ReadonlySet<string> = new Set(["press", "toggle", "select", "click", "double_click"]);
export const ALL_ACTIONS: readonly string[] = ["probe", "apps", "request_access", "release", "open_app", "snapshot", "screenshot", "wait_for", ...SEMANTIC_ACTIONS, ...INPUT_ACTIONS, "batch"];

// Global input: the pointer and keyboard are shared by the whole machine.
export function takesMachine(action: string): boolean {
  return action === "open_app" || (INPUT_ACTIONS.has(action) && action !== "wait");
}

export function isActing(action: string): boolean {
  return !NON_ACTING.has(action);
}

// ---- application names ----

export function aliasesOf(entry: Pick<GuiAppEntry, "name" | "bundle_path">): string[] {
  const out = [entry.name.trim().toLowerCase()];
  if (entry.bundle_path) {
    const base = entry.bundle_path.replace(/\/+$/, "").split("/").pop() ?? "";
    const bare = base.replace(/\.app$/i, "").toLowerCase();
    if (bare && !out.includes(bare)) out.push(bare);
  }
  return out.filter((a) => a !== "");
}

const CLICK_PREFIXES = ["terminal", "warp", "kitty", "hyper", "code", "cursor", "zed", "终端", "命令提示符", "微信开发者工具"];
const CLICK_WORDS = [
  "iterm", "iterm2", "alacritty", "wezterm", "ghostty", "visual studio code", "windsurf", "sublime text", "intellij idea", "pycharm", "webstorm",
  "goland", "clion", "rustrover", "android studio", "xcode", "powershell", "windows terminal", "cmd.exe", "conhost.exe",
  // The terminals of Linux desktops, whose accessible names rarely start with "terminal"
  // (gnome-terminal-server, xfce4-terminal): typing there is a shell all the same.
  "terminal", "konsole", "xterm", "uxterm", "urxvt", "tilix", "terminator", "guake", "foot", "qterminal", "lxterminal", "mate-terminal", "st-256color",
];

function escapeRe(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

const WORD_RES = CLICK_WORDS.map((w) => new RegExp(`(^|[^\\p{L}\\p{N}])${escapeRe(w)}($|[^\\p{L}\\p{N}])`, "u"));

export function tierOf(aliases: readonly string[]): Tier {
  for (const a of aliases) {
    const name = a.toLowerCase();
    if (CLICK_PREFIXES.some((p) => name.startsWith(p))) return "click";
    if (WORD_RES.some((re) => re.test(name))) return "click";
  }
  return "full";
}

export const TIER_TEXT: Readonly<Record<Tier, string>> = {
  read: "read-only (no clicking/typing)",
  click: "click-only (no typing)",
  full: "full control",
};

const KIND_WARNINGS: ReadonlyArray<[RegExp, string]> = [
  [/firefox|chrom|brave|edge|safari|opera|vivaldi|epiphany|web browser|librewolf|tor browser/, "a browser: it can reach every site the user is signed into"],
  [/nautilus|^files$|dolphin|thunar|nemo|finder|explorer|pcmanfm|caja|file manager/, "a file manager: it can read and write any file"],
  [/settings|control center|control-center|preferences|control panel/, "system settings: it can change how the computer works"],
  [/keepass|1password|bitwarden|lastpass|seahorse|keychain|passwords|password manager|dashlane|enpass/, "involves passwords and credentials"],
];

export const CLICK_TIER_WARNING = "equivalent to shell access (downgraded to click-only, no typing)";

export function warningOf(aliases: readonly string[]): string | null {
  if (tierOf(aliases) === "click") return CLICK_TIER_WARNING;
  for (const [re, text] of KIND_WARNINGS) if (aliases.some((a) => re.test(a))) return text;
  return null;
}

// System authentication and privacy prompts: only the user may answer them.
const SYSTEM_PROMPTS = ["securityagent", "coreautha", "authorizationhost", "usernotificationcenter", "universalaccessauthwarn", "consent", "credentialuibroker", "polkit-gnome-authentication-agent-1", "polkit", "gcr-prompter", "pinentry"];

export function isSystemPrompt(aliases: readonly string[]): boolean {
  return aliases.some((a) => SYSTEM_PROMPTS.some((p) => a.replace(/[\s.]/g, "").includes(p)));
}

// ---- destructive controls ----

const DANGER_WORDS = ["delete", "remove", "erase", "reset", "wipe", "format", "uninstall", "pay", "purchase", "buy now", "checkout", "transfer", "send money"];
const DANGER_RE = new RegExp(`(^|[^\\p{L}\\p{N}])(${DANGER_WORDS.map(escapeRe).join("|")})($|[^\\p{L}\\p{N}])`, "iu");
const DANGER_ZH = ["删除", "移除", "清除", "重置", "格式化", "卸载", "支付", "付款", "购买", "立即购买", "结算", "转账"];

export function isDangerousName(name: string): boolean {
  return DANGER_RE.test(name) || DANGER_ZH.some((w) => name.includes(w));
}

export function isCalculator(aliases: readonly string[]): boolean {
  return aliases.some((a) => a.includes("calculator") || a.includes("计算器") || a === "gnome-calculator" || a === "kcalc" || a === "galculator");
}

// ---- suggestions for misspelt names ----

// Edit distance where swapping two neighbours counts once (optimal string alignment).
export function editDistance(a: string, b: string): number {
  const d: number[][] = Array.from({ length: a.length + 1 }, (_, i) => Array.from({ length: b.length + 1 }, (_, j) => (i === 0 ? j : j === 0 ? i : 0)));
  for (let i = 1; i <= a.length; i++) {
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost);
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) d[i][j] = Math.min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.length][b.length];
}

const normaliseName = (s: string) => s.toLowerCase().replace(/[\s._-]+/g, "");

export function suggestions(wanted: string, known: readonly string[], limit = 3): string[] {
  const w = normaliseName(wanted);
  const scored: Array<[number, string]> = [];
  for (const name of new Set(known)) {
    const n = normaliseName(name);
    if (!n || !w) continue;
    const d = editDistance(w, n) / Math.max(w.length, n.length);
    if (d <= 0.34 || n.includes(w) || w.includes(n)) scored.push([d, name]);
  }
  return scored.sort((a, b) => a[0] - b[0]).slice(0, limit).map(([, n]) => n);
}

// Failure texts the agent caused by using an old picture of the screen: they are not the
// application's fault and do not count towards the brakes.
export function isStaleRefText(text: string): boolean {
  return /take (a new |a )?snapshot|snapshot first|stale|unknown ref|no longer (exists|resolves)|is gone/i.test(text);
}

// A failure text with references and numbers masked, so that repeats are recognised.
export function failureSignature(text: string): string {
  return text.replace(/#?\be\d+\b/g, "e#").replace(/\d+/g, "#").slice(0, 300);
}
