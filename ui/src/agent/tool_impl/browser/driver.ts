// browser_use: the agent's browser. Each action becomes native browser commands; actions that
// change the page report what changed (navigation, new tabs, console and failed requests, the
// snapshot diff) and carry a step record for the tool card. Local-network addresses open only
// after the user approved that host.
import type { ImagePart, ToolResult } from "../../pipeline";
import type { ToolRunContext } from "../../pipeline";
import type { BrowserHold } from "../../browser/live_view";
import { describeLocator, locatorCall, locatorOf, type Locator } from "./locator";
import { fillParams, MAX_RECIPE_STEPS, NAME_RULE, paramsOf, RECIPE_ACTIONS, stepText, type Recipe, type RecipeBookStore, type RecipeStep } from "./recipes";
import { hostOf, normaliseUrl } from "./url";

export type BrowserCall = (name: string, args: Record<string, unknown>) => Promise<unknown>;

export interface ApprovalAsk {
  kind: string;
  title: string;
  consequence: string;
  detail?: string;
}

export interface BrowserDeps {
  call: BrowserCall;
  // An action approval card for this call; true when the user allowed it.
  approve: (request: ApprovalAsk, ctx: ToolRunContext) => Promise<boolean>;
  // The connector extension's setup dialog; true once the user connected it.
  setupExtension: (reason: string, signal?: AbortSignal) => Promise<boolean>;
  hold: BrowserHold;
  recipes: RecipeBookStore;
  remote: () => boolean;
  pointTip?: (reason: string) => string;
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
  now?: () => number;
}

export const ERROR = "browser_use";
export const REMOTE_REFUSAL = "The browser cannot be controlled in remote-execution mode: use it in a local session.";
export const NO_STATUS = "Could not read the browser status; this machine may not support it.";
export const NO_BROWSER =
  "No Chrome / Edge / Chromium found on this machine, so the managed-browser backend is unavailable. To read page text use open_url instead (text only, no interaction).";
export const NOT_RUNNING = 'The browser is not running yet. Run action="open" first (or just goto, which starts it automatically).';
export const NO_CHANGE = "Page after the action: no change in interactive elements or visible text.";

const DIRECT = new Set(["status", "open", "close", "batch", "front", "use_my_chrome", "import_login", "ask_user_to_point", "recipes", "save_recipe", "delete_recipe"]);
const ON_PAGE = new Set([
  "tabs", "new_tab", "close_tab", "goto", "back", "reload", "snapshot", "text", "screenshot", "click", "fill", "select", "hover",
  "scroll_into_view", "key", "scroll", "console", "network", "eval", "find", "wait_for", "run",
]);
const AVAILABLE = [...DIRECT, ...ON_PAGE].sort();
const WAITS_FOR_USER = new Set(["goto", "back", "reload", "click", "fill", "select", "key", "scroll", "eval", "new_tab", "close_tab", "run"]);
const REPORTS_CHANGE = new Set(["goto", "back", "reload", "click", "fill", "select", "key"]);
const CHANGES_TABS = new Set(["click", "key", "goto", "back", "reload", "new_tab", "close_tab", "select", "eval"]);
const OBSERVATIONS = new Set(["snapshot", "text", "find", "screenshot"]);
const REF_STEPS = new Set(["click", "fill", "select", "hover", "scroll_into_view"]);

const MAX_LOG_LINES = 8;
const MAX_DIFF_LINES = 60;
const MAX_BATCH = 20;
const MAX_ACTIONS = 100;
const MAX_FIND_LINES = 30;
const FIND_SNAPSHOT_CHARS = 400_000;
const WAIT_POLL_MS = 250;
const WAIT_DEFAULT_MS = 8000;
const WAIT_MIN_MS = 200;
const WAIT_MAX_MS = 30_000;
const RESOLVE_RETRY_MS = 3000;
const PICK_POLL_MS = 300;
const PICK_LIMIT_MS = 180_000;
const FIELD_ECHO_CHARS = 200;

type Json = Record<string, unknown>;

interface SessionState {
  actions: Array<{ host: string; step: RecipeStep }>;
  approvedHosts: Set<string>;
  lastClick: { ref: string; unchanged: number } | null;
}

interface StepOutcome {
  ok: boolean;
  content: string;
  images?: ImagePart[];
  meta?: Json;
  changed?: boolean;
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : typeof v === "string" && v.trim() !== "" && Number.isFinite(Number(v)) ? Number(v) : undefined);
const obj = (v: unknown): Json => (v && typeof v === "object" && !Array.isArray(v) ? (v as Json) : {});
const lines = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

function fail(content: string, meta?: Json): StepOutcome {
  return meta ? { ok: false, content, meta } : { ok: false, content };
}

export function refOf(v: unknown): string {
  const s = str(v).trim().replace(/^#/, "");
  return /^e?\d+$/.test(s) ? (s.startsWith("e") ? s : `e${s}`) : s;
}

const refNumber = (line: string): number | null => {
  const m = /#?\be(\d+)\b/.exec(line) ?? /\[ref=e(\d+)\]/.exec(line);
  return m ? Number(m[1]) : null;
};

// The lines of a snapshot diff for the model: "*" marks an element that just appeared.
export function diffText(diff: { added: string[]; removed: string[]; prev_max_ref: number }): string {
  if (diff.added.length === 0 && diff.removed.length === 0) return NO_CHANGE;
  const out = diff.added.map((l) => {
    const n = refNumber(l);
    return `${n !== null && n > diff.prev_max_ref ? "* " : "+ "}${l}`;
  });
  out.push(...diff.removed.map((l) => `- ${l}`));
  const shown = out.slice(0, MAX_DIFF_LINES);
  if (out.length > MAX_DIFF_LINES) shown.push(`… ${out.length - MAX_DIFF_LINES} more line(s); take a snapshot for the full page.`);
  return (
    `Page after the action — changes since your last snapshot (${diff.added.length} added, ${diff.removed.length} removed; * = element that just appeared; unchanged refs stay valid):\n` +
    shown.join("\n")
  );
}

const isNoise = (line: string) => line.toLowerCase().includes("favicon.ico");
export const consoleProblems = (v: unknown): string[] => lines(v).filter((l) => !isNoise(l) && /^\[(error|warning|warn|assert|dialog)\]/i.test(l)).slice(-MAX_LOG_LINES);
export const failedRequests = (v: unknown): string[] => lines(v).filter((l) => !isNoise(l) && (/^FAILED\b/.test(l) || /^[45]\d\d\b/.test(l))).slice(-MAX_LOG_LINES);

function pair(v: unknown): [number, number] | null {
  if (Array.isArray(v) && typeof v[0] === "number" && typeof v[1] === "number") return [v[0], v[1]];
  const o = obj(v);
  const a = num(o.width ?? o.x);
  const b = num(o.height ?? o.y);
  return a !== undefined && b !== undefined ? [a, b] : null;
}

export class BrowserDriver {
  private sessions = new Map<string, SessionState>();
  private readonly sleep: (ms: number, signal?: AbortSignal) => Promise<void>;
  private readonly now: () => number;

  constructor(private readonly deps: BrowserDeps) {
    this.sleep = deps.sleep ?? ((ms, signal) => new Promise<void>((done) => {
      if (signal?.aborted) return done();
      const t = setTimeout(done, ms);
      signal?.addEventListener("abort", () => (clearTimeout(t), done()), { once: true });
    }));
    this.now = deps.now ?? Date.now;
  }

  private session(id: string): SessionState {
    let s = this.sessions.get(id);
    if (!s) {
      s = { actions: [], approvedHosts: new Set(), lastClick: null };
      this.sessions.set(id, s);
    }
    return s;
  }

  async run(args: Json, ctx: ToolRunContext): Promise<ToolResult> {
    let out: StepOutcome;
    try {
      out = await this.dispatch(args, ctx, false);
    } catch (err) {
      out = fail(errorText(err));
    }
    const result: ToolResult = { ok: out.ok, content: out.content };
    if (!out.ok) result.error = ERROR;
    if (out.images?.length) result.images = out.images;
    if (out.meta && Object.keys(out.meta).length) result.meta = out.meta;
    return result;
  }

  private async dispatch(args: Json, ctx: ToolRunContext, quiet: boolean): Promise<StepOutcome> {
    const action = str(args.action) || "snapshot";
    if (this.deps.remote()) return fail(REMOTE_REFUSAL);
    if (!DIRECT.has(action) && !ON_PAGE.has(action)) return fail(`Unknown action "${action}". Available: ${AVAILABLE.join(", ")}.`);
    const missing = this.missingArgument(action, args);
    if (missing) return fail(missing);
    if (DIRECT.has(action)) return this.direct(action, args, ctx, quiet);
    const ready = await this.ready(action);
    if (ready) return ready;
    let waited = 0;
    if (WAITS_FOR_USER.has(action) && action !== "run") waited = await this.deps.hold.waitWhileHeld(ctx.signal, this.now);
    const out = await this.onPage(action, args, ctx, quiet);
    if (waited > 0) out.content = `(Waited ${Math.round(waited / 1000)} s while the user paused you to use the browser themselves; the page may have changed since your last look.)\n${out.content}`;
    return out;
  }

  private missingArgument(action: string, args: Json): string | null {
    const hasPoint = num(args.x) !== undefined && num(args.y) !== undefined;
    if (REF_STEPS.has(action) && !str(args.ref) && !(action === "click" && hasPoint)) return `${action} needs ref (an element reference from the snapshot, e.g. e12)${action === "click" ? " or x and y from a screenshot" : ""}.`;
    if (action === "fill" && typeof args.value !== "string") return "fill needs value (the text to put in the field).";
    if (action === "key" && !str(args.key)) return "key needs key (e.g. Enter, Tab, Escape).";
    if (action === "close_tab" && !str(args.tab)) return "close_tab needs tab (a tab id from tabs).";
    if (action === "goto" && !str(args.url)) return "goto needs url.";
    if (action === "eval" && !str(args.expression)) return "eval needs expression (JavaScript to evaluate in the page).";
    return null;
  }

  private async status(): Promise<Json | null> {
    try {
      return obj(await this.deps.call("browser_status", {}));
    } catch {
      return null;
    }
  }

  // Whether the page actions can run; goto and run start the browser themselves.
  private async ready(action: string): Promise<StepOutcome | null> {
    const status = await this.status();
    if (!status) return fail(NO_STATUS);
    if (status.connected === true) return null;
    if (!str(status.chrome_path)) return fail(NO_BROWSER);
    if (action !== "goto" && action !== "run") return fail(NOT_RUNNING);
    try {
      await this.deps.call("browser_open", { headless: false });
      return null;
    } catch (err) {
      return fail(`Failed to start the browser: ${errorText(err)}`);
    }
  }

  private async direct(action: string, args: Json, ctx: ToolRunContext, quiet: boolean): Promise<StepOutcome> {
    switch (action) {
      case "status":
        return this.statusAction();
      case "open":
        return this.open(args);
      case "close":
        return this.simple("browser_close", {}, "Could not close the browser: ");
      case "front":
        return this.front(args);
      case "batch":
        return quiet ? fail("batch steps cannot contain another batch.") : this.batch(args, ctx);
      case "use_my_chrome":
        return this.useMyChrome(args, ctx);
      case "import_login":
        return this.importLogin(args, ctx);
      case "ask_user_to_point":
        return this.askUserToPoint(args, ctx);
      case "recipes":
        return this.listRecipes(args);
      case "save_recipe":
        return this.saveRecipe(args, ctx);
      default:
        return this.deleteRecipe(args);
    }
  }

  private async simple(command: string, args: Json, prefix = ""): Promise<StepOutcome> {
    try {
      const got = await this.deps.call(command, args);
      return { ok: true, content: typeof got === "string" ? got : JSON.stringify(got) };
    } catch (err) {
      return fail(prefix + errorText(err));
    }
  }

  private async statusAction(): Promise<StepOutcome> {
    const s = await this.status();
    if (!s) return fail(NO_STATUS);
    const found = !!str(s.chrome_path);
    const out: string[] = ["Browser backends:"];
    out.push(found ? `· managed Chrome (its own profile): ${s.connected === true ? `running on port ${num(s.port) ?? "?"}${s.headless === true ? ", headless" : ""}` : "not running; open or goto starts it"}` : "· managed Chrome: no Chrome / Edge / Chromium found on this machine");
    out.push(`· the user's own Chrome through use_my_chrome: ${s.attached === true || s.user_chrome === true ? "attached" : s.extension === true ? "the connector extension is connected" : "needs the connector extension or remote debugging"}`);
    const browsers = lines(s.browsers);
    if (browsers.length) out.push(`Installed browsers: ${browsers.join(", ")}.`);
    if (!found) out.push("To read page text without a browser use open_url.");
    return { ok: found, content: out.join("\n"), meta: { connected: s.connected === true } };
  }

  private async open(args: Json): Promise<StepOutcome> {
    const headless = args.headless === true;
    let s: Json;
    try {
      s = obj(await this.deps.call("browser_open", { headless }));
    } catch (err) {
      return fail(`Failed to start the browser: ${errorText(err)}`);
    }
    const port = num(s.port);
    const parts = [port !== undefined ? `Browser ready (port ${port}).` : "Browser started."];
    if (s.profile_exists === false) parts.push("Its profile is brand-new: it is not signed in anywhere. When a site needs an account, ask the user for the credentials and use the site's own sign-in form.");
    if (s.headless === true || headless) parts.push("It runs headless: the user cannot see it, and front and ask_user_to_point are unavailable.");
    return { ok: true, content: parts.join("\n") };
  }

  private async front(args: Json): Promise<StepOutcome> {
    const s = await this.status();
    if (s?.headless === true) return fail("The browser runs headless, so it has no window to bring to the front.");
    const tab = str(args.tab);
    return this.simple("browser_front", tab ? { tab } : {});
  }

  // ---- page actions ----

  private async onPage(action: string, args: Json, ctx: ToolRunContext, quiet: boolean): Promise<StepOutcome> {
    const tab = str(args.tab) || null;
    switch (action) {
      case "goto":
      case "back":
      case "reload":
        return this.navigate(action, args, ctx, quiet);
      case "click":
        if (!str(args.ref)) return this.clickPoint(args, ctx, quiet);
        return this.act(action, args, ctx, quiet);
      case "fill":
      case "select":
        return this.act(action, args, ctx, quiet);
      case "key":
        return this.key(args, ctx, quiet);
      case "hover":
      case "scroll_into_view":
        try {
          return { ok: true, content: str(obj(await this.deps.call("browser_act", { args: { action, ref: refOf(args.ref), tab } })).message) || "done" };
        } catch (err) {
          return fail(errorText(err));
        }
      case "tabs":
        return this.tabs();
      case "new_tab":
        return this.newTab(args, ctx);
      case "close_tab":
        return this.simple("browser_close_tab", { tab });
      case "snapshot":
        return this.snapshot(tab, num(args.max_chars));
      case "text":
        return this.simple("browser_text", { args: { tab, max_chars: num(args.max_chars) ?? null } }, "Could not read the page text: ");
      case "find":
        return this.find(args, tab);
      case "screenshot":
        return this.screenshot(args, tab);
      case "scroll":
        return this.simple("browser_scroll", { args: { direction: str(args.direction) || "down", amount: num(args.amount) ?? 600, tab } });
      case "console":
      case "network":
        return this.events(action, args);
      case "eval":
        return this.simple("browser_eval", { args: { expression: str(args.expression), report: true, tab } }, "The page script failed: ");
      case "wait_for":
        return this.waitFor(args, tab, ctx);
      default:
        return this.runRecipe(args, ctx);
    }
  }

  // The native navigation, asking for the user's approval of a local-network host first.
  private async withHostApproval<T>(ctx: ToolRunContext, url: string, attempt: (hosts: string[]) => Promise<T>): Promise<T> {
    const state = this.session(ctx.sessionId);
    try {
      return await attempt([...state.approvedHosts]);
    } catch (err) {
      const message = errorText(err);
      const m = /^APPROVAL_REQUIRED: opening (.+?) needs the user's approval/.exec(message);
      if (!m) throw err;
      const host = m[1]!;
      const allowed = await this.deps.approve(
        {
          kind: "browser_local",
          title: `Open ${host} in the browser?`,
          consequence: `${host} is on this computer or your local network. The agent's browser will load it and can read and act on what it serves.`,
          detail: url,
        },
        ctx,
      );
      if (!allowed) throw new Error(`The user did not allow opening ${host}, an address on this computer or the local network. Do not retry it; ask the user how to reach the page instead.`);
      state.approvedHosts.add(host);
      return attempt([...state.approvedHosts]);
    }
  }

  private async navigate(action: string, args: Json, ctx: ToolRunContext, quiet: boolean): Promise<StepOutcome> {
    const tab = str(args.tab) || null;
    const url = action === "goto" ? normaliseUrl(str(args.url)) : "";
    let report: Json;
    try {
      report = obj(
        await this.withHostApproval(ctx, url, (hosts) =>
          this.deps.call("browser_navigate", { args: action === "goto" ? { url, tab, approved_hosts: hosts } : { url: "", tab, mode: action } }),
        ),
      );
    } catch (err) {
      return fail(errorText(err));
    }
    if (action === "goto") this.record(ctx, str(report.url) || url, { action: "goto", url: str(report.url) || url });
    const out = await this.afterAction(action, report, str(report.tab) || tab, quiet, null);
    if (action === "goto" && !quiet) {
      const listed = await this.recipesFor(hostOf(str(report.url) || url));
      if (listed) out.content += `\n\n${listed}`;
    }
    return out;
  }

  private async act(action: string, args: Json, ctx: ToolRunContext, quiet: boolean): Promise<StepOutcome> {
    const tab = str(args.tab) || null;
    const ref = refOf(args.ref);
    // The element's locator is read before the action, which may take it away.
    const described = await this.describeRef(ref, tab);
    let report: Json;
    try {
      report = obj(await this.deps.call("browser_act", { args: { action, ref, value: typeof args.value === "string" ? args.value : null, tab } }));
    } catch (err) {
      return fail(errorText(err));
    }
    if (described?.locator) {
      const step: RecipeStep = { action, target: described.locator };
      if (action !== "click") step.value = described.secret ? "{{password}}" : str(args.value);
      this.record(ctx, str(report.url_before) || str(report.url), step);
    }
    const out = await this.afterAction(action, report, tab, quiet, action === "click" ? { ctx, ref } : null);
    return out;
  }

  private async key(args: Json, ctx: ToolRunContext, quiet: boolean): Promise<StepOutcome> {
    const tab = str(args.tab) || null;
    let report: Json;
    try {
      report = obj(await this.deps.call("browser_key", { args: { key: str(args.key), tab } }));
    } catch (err) {
      return fail(errorText(err));
    }
    this.record(ctx, str(report.url_before) || str(report.url), { action: "key", key: str(args.key) });
    return this.afterAction("key", report, tab, quiet, null);
  }

  private async clickPoint(args: Json, ctx: ToolRunContext, quiet: boolean): Promise<StepOutcome> {
    const tab = str(args.tab) || null;
    const x = num(args.x)!;
    const y = num(args.y)!;
    let point: Json;
    try {
      point = obj(await this.deps.call("browser_point", { args: { x, y, tab } }));
    } catch (err) {
      return fail(errorText(err));
    }
    if (point.outside === true) return fail(`The point (${x}, ${y}) is outside the current viewport. Take a new screenshot and use its coordinates.`);
    const target = str(point.target);
    const ref = str(point.ref) || (num(point.id) !== undefined ? `e${num(point.id)}` : "");
    const byCoordinates = /^(canvas|iframe|video)\b/i.test(target) || !ref;
    let report: Json;
    try {
      report = obj(await this.deps.call("browser_act", { args: byCoordinates ? { action: "click", ref: "", x, y, tab } : { action: "click", ref, tab } }));
    } catch (err) {
      return fail(errorText(err));
    }
    const out = await this.afterAction("click", report, tab, quiet, null);
    if (!byCoordinates) out.content = `Clicked ${target} (${ref}) at (${x}, ${y}). Next time act on it by its reference ref="${ref}".\n${out.content}`;
    return out;
  }

  // The content, step record and page change of a page-changing action.
  private async afterAction(action: string, report: Json, tab: string | null, quiet: boolean, click: { ctx: ToolRunContext; ref: string } | null): Promise<StepOutcome> {
    const parts: string[] = [str(report.message) || `${action} done`];
    const before = str(report.url_before);
    const after = str(report.url);
    if (before && after && before !== after) parts.push(`Navigated: ${before} → ${after} (title: ${str(report.title) || "(untitled)"})`);
    const opened = Array.isArray(report.opened_tabs) ? report.opened_tabs.map(obj) : [];
    if (opened.length) parts.push(`Opened ${opened.length} new tab(s): ${opened.map((t) => `${str(t.id)} ${str(t.url)}`).join("; ")} — pass tab to act on it.`);
    if (action === "fill" && typeof report.value === "string") parts.push(`The field now holds: ${JSON.stringify(report.value.slice(0, FIELD_ECHO_CHARS))}`);
    const errors = consoleProblems(report.console);
    if (errors.length) parts.push(`Console during the action:\n${errors.join("\n")}`);
    const failed = failedRequests(report.network);
    if (failed.length) parts.push(`Failed requests during the action:\n${failed.join("\n")}`);
    const step: Json = { url: after, urlBefore: before, title: str(report.title), newTabs: opened.map((t) => ({ id: str(t.id), url: str(t.url) })), errors, failedRequests: failed };
    const viewport = pair(report.viewport);
    if (viewport) step.viewport = { width: viewport[0], height: viewport[1] };
    const point = pair(report.point);
    if (point) step.point = { x: point[0], y: point[1] };
    if (str(report.shot)) step.shot = str(report.shot);
    const meta: Json = { browserStep: step };
    if (str(report.thumb)) meta.browserThumb = `data:image/jpeg;base64,${str(report.thumb)}`;
    const out: StepOutcome = { ok: true, content: parts.join("\n"), meta, changed: true };
    if (quiet) return out;
    const change = await this.pageChange(tab);
    if (change.diff) {
      step.added = change.diff.added.length;
      step.removed = change.diff.removed.length;
    }
    out.content += `\n\n${change.text}`;
    const unchanged = change.diff !== null && change.diff.added.length === 0 && change.diff.removed.length === 0 && before === after;
    if (click) {
      const state = this.session(click.ctx.sessionId);
      const repeat = state.lastClick && state.lastClick.ref === click.ref && unchanged ? state.lastClick.unchanged + 1 : unchanged ? 1 : 0;
      state.lastClick = { ref: click.ref, unchanged: repeat };
      if (repeat >= 2) {
        const shot = await this.labelledShot(tab);
        out.content += `\n\nClicking ${click.ref} twice changed nothing. Look at the labelled screenshot: an overlay or dialog may cover it, or another element may be the one to use.`;
        if (shot) out.images = [shot];
      }
    }
    return out;
  }

  private async labelledShot(tab: string | null): Promise<ImagePart | null> {
    try {
      const shot = obj(await this.deps.call("browser_screenshot", { args: { tab, labels: true, full_page: false } }));
      return str(shot.base64) ? { url: `data:${str(shot.mime) || "image/jpeg"};base64,${str(shot.base64)}`, detail: "high" } : null;
    } catch {
      return null;
    }
  }

  private async pageChange(tab: string | null): Promise<{ text: string; diff: { added: string[]; removed: string[]; prev_max_ref: number } | null }> {
    let snap: Json;
    try {
      snap = obj(await this.deps.call("browser_snapshot", { args: { tab, diff: true } }));
    } catch (err) {
      return { text: `Failed to read the page structure: ${errorText(err)}`, diff: null };
    }
    const d = snap.diff && typeof snap.diff === "object" ? obj(snap.diff) : Array.isArray(snap.added) ? snap : null;
    if (d) {
      const diff = { added: lines(d.added), removed: lines(d.removed), prev_max_ref: num(d.prev_max_ref) ?? 0 };
      return { text: diffText(diff), diff };
    }
    return { text: `Page after the action (${str(snap.title)} | ${str(snap.url)} | ${num(snap.refs) ?? 0} interactive element(s)):\n${str(snap.text)}`, diff: null };
  }

  private async describeRef(ref: string, tab: string | null): Promise<{ locator: Locator | null; secret: boolean } | null> {
    const id = Number(ref.replace(/^e/, ""));
    if (!Number.isInteger(id)) return null;
    const got = await this.evalJson(locatorCall("describe", id), tab);
    const o = obj(got);
    return got ? { locator: locatorOf(o.locator), secret: o.secret === true } : null;
  }

  private async evalJson(expression: string, tab: string | null): Promise<unknown> {
    try {
      const text = await this.deps.call("browser_eval", { args: { expression, report: false, tab } });
      return typeof text === "string" ? JSON.parse(text) : text;
    } catch {
      return null;
    }
  }

  private record(ctx: ToolRunContext, url: string, step: RecipeStep): void {
    const host = hostOf(url);
    if (!host) return;
    const s = this.session(ctx.sessionId);
    s.actions.push({ host, step });
    if (s.actions.length > MAX_ACTIONS) s.actions.splice(0, s.actions.length - MAX_ACTIONS);
  }

  private async tabs(): Promise<StepOutcome> {
    let list: Json[];
    try {
      const got = await this.deps.call("browser_tabs", {});
      list = Array.isArray(got) ? got.map(obj) : [];
    } catch (err) {
      return fail(errorText(err));
    }
    if (!list.length) return { ok: true, content: "No tabs open. Open one with new_tab or goto." };
    const rows = list.map((t) => `· ${[str(t.id), str(t.title), str(t.url)].join(" | ")}${t.mine === false ? " (the user's — act on it only if they asked)" : t.mine === true ? " (yours)" : ""}`);
    return { ok: true, content: `${list.length} tab(s) (without a tab parameter, actions target the last one):\n${rows.join("\n")}` };
  }

  private async newTab(args: Json, ctx: ToolRunContext): Promise<StepOutcome> {
    const url = str(args.url) ? normaliseUrl(str(args.url)) : null;
    try {
      const t = obj(await this.withHostApproval(ctx, url ?? "", (hosts) => this.deps.call("browser_new_tab", { url, approvedHosts: hosts })));
      return { ok: true, content: `Opened new tab ${str(t.id)}: ${str(t.url) || url || "about:blank"}` };
    } catch (err) {
      return fail(errorText(err));
    }
  }

  private async snapshot(tab: string | null, maxChars?: number): Promise<StepOutcome> {
    let s: Json;
    try {
      s = obj(await this.deps.call("browser_snapshot", { args: { tab, max_chars: maxChars ?? null } }));
    } catch (err) {
      return fail(`Failed to read the page structure: ${errorText(err)}`);
    }
    const head = [str(s.title), str(s.url), `${num(s.refs) ?? 0} interactive element(s)`, `tab ${str(s.tab)}`].join(" | ");
    const guide = 'Act on elements by their ref (e.g. ref="e12"); refs stay valid until the page navigates. ="…" shows a field\'s current value.';
    return { ok: true, content: `${head}\n${guide}\n\n${str(s.text)}` };
  }

  private async find(args: Json, tab: string | null): Promise<StepOutcome> {
    const query = str(args.text) || str(args.pattern) || str(args.value);
    const words = query.toLowerCase().split(/\s+/).filter(Boolean);
    if (!words.length) return fail("find needs text (the words to look for).");
    let s: Json;
    try {
      s = obj(await this.deps.call("browser_snapshot", { args: { tab, max_chars: FIND_SNAPSHOT_CHARS } }));
    } catch (err) {
      return fail(`Failed to read the page structure: ${errorText(err)}`);
    }
    const hits = str(s.text).split("\n").filter((l) => words.every((w) => l.toLowerCase().includes(w)));
    if (!hits.length) return { ok: true, content: `Nothing on ${str(s.url)} matches "${query}". It may be below the fold, inside a frame, or worded differently: scroll, take a snapshot, or try other words.` };
    return { ok: true, content: `${hits.length} match(es) for "${query}" on ${str(s.url)}:\n${hits.slice(0, MAX_FIND_LINES).join("\n")}` };
  }

  private async screenshot(args: Json, tab: string | null): Promise<StepOutcome> {
    const fullPage = args.full_page === true;
    let shot: Json;
    try {
      shot = obj(await this.deps.call("browser_screenshot", { args: { tab, full_page: fullPage, labels: args.labels === true } }));
    } catch (err) {
      return fail(`Screenshot failed: ${errorText(err)}`);
    }
    const content = `Screenshot taken (${num(shot.width) ?? 0}×${num(shot.height) ?? 0}, ${fullPage ? "full page" : "current viewport"}). Coordinates on it can be clicked with click x/y; prefer element refs from a snapshot when there are any.`;
    return { ok: true, content, images: [{ url: `data:${str(shot.mime) || "image/jpeg"};base64,${str(shot.base64)}`, detail: "high" }] };
  }

  private async events(action: string, args: Json): Promise<StepOutcome> {
    const pattern = str(args.pattern);
    let got: string[];
    try {
      got = lines(await this.deps.call(action === "console" ? "browser_console" : "browser_network", { args: { pattern: pattern || null, limit: num(args.limit) ?? null, clear: args.clear === true } }));
    } catch (err) {
      return fail(errorText(err));
    }
    if (!got.length) {
      return { ok: true, content: pattern ? `No ${action} entries contain "${pattern}" (a case-insensitive substring match over the latest 200 entries).` : `No ${action} entries yet (only the latest 200 are kept).` };
    }
    return { ok: true, content: `${got.length} entries:\n${got.join("\n")}` };
  }

  private async waitFor(args: Json, tab: string | null, ctx: ToolRunContext): Promise<StepOutcome> {
    const limit = Math.min(WAIT_MAX_MS, Math.max(WAIT_MIN_MS, num(args.timeout_ms) ?? WAIT_DEFAULT_MS));
    const target = locatorOf(args.target);
    const text = str(args.text);
    if (!target && !text) return fail("wait_for needs target (a locator) or text.");
    const started = this.now();
    for (;;) {
      if (target) {
        const got = obj(await this.evalJson(locatorCall("resolve", target), tab));
        if (num(got.id) !== undefined) return { ok: true, content: `Appeared after ${this.now() - started} ms: ${describeLocator(target)} as ref e${num(got.id)}.` };
      } else {
        const body = await this.evalJson("JSON.stringify(document.body ? document.body.innerText : '')", tab);
        if (typeof body === "string" && body.includes(text)) return { ok: true, content: `Appeared after ${this.now() - started} ms: ${JSON.stringify(text)}.` };
      }
      if (this.now() - started >= limit || ctx.signal?.aborted) break;
      await this.sleep(WAIT_POLL_MS, ctx.signal);
    }
    return fail(`Did not appear within ${limit} ms. Take a snapshot to see what the page shows instead.`);
  }

  // ---- batch ----

  // The tabs and their addresses: a navigation changes it as much as a new tab does.
  private async tabIds(): Promise<string> {
    try {
      const got = await this.deps.call("browser_tabs", {});
      return Array.isArray(got) ? got.map((t) => `${str(obj(t).id)} ${str(obj(t).url)}`).sort().join("\n") : "";
    } catch {
      return "";
    }
  }

  private async batch(args: Json, ctx: ToolRunContext): Promise<StepOutcome> {
    const steps = Array.isArray(args.steps) ? args.steps.map(obj) : null;
    if (!steps || !steps.length) return fail("batch needs steps: a list of actions, each with its own arguments.");
    if (steps.length > MAX_BATCH) return fail(`batch takes at most ${MAX_BATCH} steps per call; got ${steps.length}.`);
    const rows: string[] = [];
    const images: ImagePart[] = [];
    let tabsBefore: string | null = null;
    let tabsChanged = false;
    let changedPage = false;
    let lastTab: string | null = null;
    let lastMeta: Json | undefined;
    for (let i = 0; i < steps.length; i++) {
      const step = steps[i]!;
      const action = str(step.action) || "snapshot";
      if (action === "batch") return fail("batch steps cannot contain another batch.");
      if (tabsChanged && (str(step.ref) || num(step.x) !== undefined)) {
        rows.push(`${i + 1}. ${action}: skipped — the tabs changed during this batch, so references and coordinates may be stale; take a snapshot first.`);
        continue;
      }
      if (CHANGES_TABS.has(action) && tabsBefore === null) tabsBefore = await this.tabIds();
      const out = await this.dispatch(step, ctx, true);
      rows.push(`${i + 1}. ${action}: ${out.content}`);
      if (out.images) images.push(...out.images);
      if (out.meta) lastMeta = out.meta;
      if (!out.ok) {
        const rest = steps.length - i - 1;
        rows.push(`(step ${i + 1} failed; the remaining ${rest} step(s) were not run)`);
        return { ok: false, content: rows.join("\n"), images, ...(lastMeta ? { meta: lastMeta } : {}) };
      }
      if (out.changed) {
        changedPage = true;
        lastTab = str(step.tab) || null;
      }
      if (CHANGES_TABS.has(action)) {
        const now = await this.tabIds();
        if (tabsBefore !== null && now !== tabsBefore) tabsChanged = true;
        tabsBefore = now;
      }
    }
    const lastAction = str(steps[steps.length - 1]!.action) || "snapshot";
    if (changedPage && !OBSERVATIONS.has(lastAction)) rows.push("", (await this.pageChange(lastTab)).text);
    return { ok: true, content: rows.join("\n"), ...(images.length ? { images } : {}), ...(lastMeta ? { meta: lastMeta } : {}) };
  }

  // ---- connecting the user's own browser and importing sign-ins ----

  private async extensionReady(reason: string, ctx: ToolRunContext): Promise<"connected" | "declined" | "unavailable"> {
    const s = await this.status();
    if (s?.extension === true) return "connected";
    if (!lines(s?.browsers).length) return "unavailable";
    return (await this.deps.setupExtension(reason, ctx.signal)) ? "connected" : "declined";
  }

  private async useMyChrome(args: Json, ctx: ToolRunContext): Promise<StepOutcome> {
    const reason = str(args.reason).trim();
    if (!reason) return fail("use_my_chrome needs reason: one sentence in the user's language saying why you need their own browser.");
    const s = await this.status();
    if (s?.attached === true || s?.user_chrome === true) return { ok: true, content: "Already attached to the user's Chrome. Work in your own tab; leave the user's tabs alone unless they asked." };
    if (s?.extension !== true && lines(s?.browsers).length) {
      if (!(await this.deps.setupExtension(reason, ctx.signal))) return fail("The user closed the extension setup without connecting their browser. Do not ask again for this task. Continue with the managed browser, or tell the user what you could not do.");
    } else if (!(await this.deps.approve({ kind: "browser_attach", title: "Let the agent use your Chrome?", consequence: reason, detail: reason }, ctx))) {
      return fail("The user declined to connect their Chrome. Do not ask again for this task. Continue with the managed browser, or tell the user what you could not do.");
    }
    try {
      const got = obj(await this.deps.call("browser_attach", {}));
      const viaExtension = got.extension === true;
      return {
        ok: true,
        content:
          "Attached to the user's Chrome. You work in a new tab of your own" +
          (viaExtension ? ", inside the extension's coloured \"Vek Agent\" tab group; a tab the user drags into the group is handed over to you" : "") +
          ". The user's own tabs are off limits unless they ask you to use them.",
      };
    } catch (err) {
      const message = errorText(err);
      if (message.startsWith("NOT_FOUND")) {
        const folder = str(s?.extension_folder);
        return fail(
          `${message}\nThere are two ways to connect: install the Vek Agent Connector extension (Load unpacked from ${folder || "the extension folder that status reports"}), or start the browser with remote debugging turned on (chrome://inspect/#remote-debugging).`,
        );
      }
      return fail(message);
    }
  }

  private async importLogin(args: Json, ctx: ToolRunContext): Promise<StepOutcome> {
    const reason = str(args.reason).trim();
    if (!str(args.url) || !reason) return fail("import_login needs url (the site) and reason (why, in the user's language).");
    const url = normaliseUrl(str(args.url));
    const host = hostOf(url);
    const ext = await this.extensionReady(reason, ctx);
    if (ext === "unavailable") {
      const s = await this.status();
      return fail(`Importing a sign-in needs the Vek Agent Connector extension in the user's Chrome. Ask the user to install it (Load unpacked from ${str(s?.extension_folder) || "the extension folder that status reports"}), or use use_my_chrome instead.`);
    }
    if (ext === "declined") return fail("The user closed the extension setup without connecting their browser. Do not ask again for this task. Ask the user to sign in themselves, or continue without the sign-in.");
    if (!(await this.deps.approve({ kind: "browser_import", title: `Copy your sign-in for ${host} into the agent's browser?`, consequence: reason, detail: host }, ctx))) {
      return fail(`The user declined to copy the sign-in for ${host}. Do not ask again for this task.`);
    }
    try {
      const got = obj(await this.deps.call("browser_import_login", { url }));
      const n = num(got.cookies) ?? 0;
      const h = str(got.host) || host;
      if (n === 0) return fail(`No cookies for ${h} were found in the user's browser: they are most likely not signed in there either. Ask them to sign in there first, or to give you the credentials.`);
      return { ok: true, content: `Copied ${n} cookie(s) for ${h} into the managed browser. goto the site now; it should already be signed in.` };
    } catch (err) {
      return fail(`Could not copy the sign-in: ${errorText(err)}`);
    }
  }

  private async askUserToPoint(args: Json, ctx: ToolRunContext): Promise<StepOutcome> {
    const reason = str(args.reason).trim();
    if (!reason) return fail("ask_user_to_point needs reason: what the user should point at and why.");
    const s = await this.status();
    if (!s || s.connected !== true) return fail(NOT_RUNNING);
    if (s.headless === true) return fail("The browser runs headless, so the user cannot point at anything in it. Open it with headless false first.");
    const tab = str(args.tab) || null;
    await this.deps.call("browser_front", tab ? { tab } : {}).catch(() => undefined);
    const tip = this.deps.pointTip ? this.deps.pointTip(reason) : `Click the element the agent should use: ${reason} (Esc cancels)`;
    await this.evalJson(locatorCall("pick", tip), tab);
    const card = new AbortController();
    const stop = () => card.abort();
    ctx.signal?.addEventListener("abort", stop, { once: true });
    let declined = false;
    void this.deps
      .approve({ kind: "human_help", title: "Point at an element in the browser", consequence: reason }, { ...ctx, signal: card.signal })
      .then((ok) => {
        if (!ok && !card.signal.aborted) declined = true;
      });
    try {
      const started = this.now();
      while (this.now() - started < PICK_LIMIT_MS && !ctx.signal?.aborted) {
        if (declined) return fail("The user declined to point at an element. Ask them what they want you to do.");
        const picked = obj(await this.evalJson(locatorCall("picked"), tab));
        if (picked.cancelled === true) return fail("The user cancelled pointing (Escape). Ask them what they want you to do.");
        if (num(picked.id) !== undefined) return { ok: true, content: `The user pointed at e${num(picked.id)}: ${str(picked.role)} "${str(picked.name)}". Act on e${num(picked.id)}.` };
        await this.sleep(PICK_POLL_MS, ctx.signal);
      }
      return fail("The user did not point at anything within 3 minutes.");
    } finally {
      card.abort();
      ctx.signal?.removeEventListener("abort", stop);
      await this.evalJson(locatorCall("unpick"), tab);
    }
  }

  // ---- recipes ----

  private async currentHost(url: string): Promise<string> {
    if (url) return hostOf(normaliseUrl(url));
    try {
      const tabs = await this.deps.call("browser_tabs", {});
      const last = Array.isArray(tabs) ? obj(tabs[tabs.length - 1]) : {};
      return hostOf(str(last.url));
    } catch {
      return "";
    }
  }

  private async recipesFor(host: string): Promise<string> {
    if (!host) return "";
    const book = await this.deps.recipes.read().catch(() => ({}) as Record<string, Record<string, Recipe>>);
    const list = Object.values(book[host] ?? {});
    if (!list.length) return "";
    return `Saved recipes for ${host} (run with action="run", recipe=<name>):\n${list.map((r) => `· ${r.name}${r.params.length ? ` (params: ${r.params.join(", ")})` : ""} — ${r.description}`).join("\n")}`;
  }

  private async listRecipes(args: Json): Promise<StepOutcome> {
    const host = await this.currentHost(str(args.url));
    const book = await this.deps.recipes.read();
    const hosts = host && book[host] ? [host] : Object.keys(book);
    const rows: string[] = [];
    for (const h of hosts) {
      for (const r of Object.values(book[h] ?? {})) {
        rows.push(`${r.name} (${h})${r.params.length ? ` params: ${r.params.join(", ")}` : ""} — ${r.description}`);
        r.steps.forEach((s, i) => rows.push(`  ${i + 1}. ${stepText(s, describeLocator)}`));
      }
    }
    return { ok: true, content: rows.length ? rows.join("\n") : "No recipes saved yet. Do a task once with normal actions, then save_recipe." };
  }

  private async saveRecipe(args: Json, ctx: ToolRunContext): Promise<StepOutcome> {
    const name = str(args.name);
    if (!NAME_RULE.test(name)) return fail('save_recipe requires name: 1–40 letters, digits, "_" or "-" (no spaces), e.g. export_weekly_report.');
    const description = str(args.description).trim();
    if (!description) return fail("save_recipe requires description: what the recipe does, in one sentence.");
    const host = await this.currentHost(str(args.url));
    if (!host) return fail("save_recipe needs the site: pass url, or open the site first.");
    let steps: RecipeStep[];
    let recorded = false;
    if (Array.isArray(args.steps) && args.steps.length) {
      steps = args.steps.map((s) => obj(s) as unknown as RecipeStep);
      const bad = steps.findIndex((s) => !(RECIPE_ACTIONS as readonly string[]).includes(s.action) || "ref" in (s as unknown as Json));
      if (bad >= 0) return fail(`Step ${bad + 1} is not a recipe step: use one of ${RECIPE_ACTIONS.join(", ")} with a target locator, never an element ref (refs change between visits).`);
    } else {
      const actions = this.session(ctx.sessionId).actions;
      const mine: RecipeStep[] = [];
      for (let i = actions.length - 1; i >= 0 && actions[i]!.host === host; i--) mine.unshift(actions[i]!.step);
      if (!mine.length) return fail(`Nothing recorded on ${host} in this session. Do the task once with normal actions, then save it.`);
      steps = mine;
      recorded = true;
    }
    if (steps.length > MAX_RECIPE_STEPS) return fail(`A recipe holds at most ${MAX_RECIPE_STEPS} steps; got ${steps.length}.`);
    const recipe: Recipe = { name, host, description, params: paramsOf(steps), steps, savedAt: this.now() };
    const book = await this.deps.recipes.read();
    book[host] = { ...(book[host] ?? {}), [name]: recipe };
    await this.deps.recipes.write(book);
    const listing = steps.map((s, i) => `${i + 1}. ${stepText(s, describeLocator)}`).join("\n");
    return {
      ok: true,
      content:
        `Saved recipe "${name}" for ${host} with ${steps.length} step(s)${recipe.params.length ? ` (params: ${recipe.params.join(", ")})` : ""}:\n${listing}` +
        (recorded ? "\nIf the recording contains detours, save it again with explicit steps." : ""),
    };
  }

  private async deleteRecipe(args: Json): Promise<StepOutcome> {
    const name = str(args.name);
    if (!name) return fail("delete_recipe needs name.");
    const book = await this.deps.recipes.read();
    const urlHost = str(args.url) ? hostOf(normaliseUrl(str(args.url))) : "";
    const hosts = Object.keys(book).filter((h) => book[h]![name] && (!urlHost || h === urlHost));
    if (!hosts.length) return fail(`No recipe named "${name}"${urlHost ? ` for ${urlHost}` : ""}.`);
    if (hosts.length > 1) return fail(`Several sites have a recipe named "${name}" (${hosts.join(", ")}); pass url to say which.`);
    delete book[hosts[0]!]![name];
    await this.deps.recipes.write(book);
    return { ok: true, content: `Deleted recipe "${name}" for ${hosts[0]}.` };
  }

  private async resolveLocator(target: Locator, tab: string | null, signal?: AbortSignal): Promise<string | null> {
    const started = this.now();
    for (;;) {
      const got = obj(await this.evalJson(locatorCall("resolve", target), tab));
      if (num(got.id) !== undefined) return `e${num(got.id)}`;
      if (this.now() - started >= RESOLVE_RETRY_MS || signal?.aborted) return null;
      await this.sleep(WAIT_POLL_MS, signal);
    }
  }

  private async runRecipe(args: Json, ctx: ToolRunContext): Promise<StepOutcome> {
    const book = await this.deps.recipes.read();
    let recipe: Recipe | null = null;
    let steps: RecipeStep[];
    const name = str(args.recipe);
    if (name) {
      const host = await this.currentHost(str(args.url));
      recipe = book[host]?.[name] ?? null;
      if (!recipe) {
        const anywhere = Object.values(book).flatMap((r) => (r[name] ? [r[name]!] : []));
        if (anywhere.length === 1) recipe = anywhere[0]!;
      }
      if (!recipe) {
        const all = Object.entries(book).flatMap(([h, r]) => Object.keys(r).map((n) => `${n} (${h})`));
        return fail(`No recipe named "${name}"${host ? ` for ${host}` : ""}. Saved recipes: ${all.length ? all.join(", ") : "none"}.`);
      }
      steps = recipe.steps;
    } else if (Array.isArray(args.steps) && args.steps.length) {
      steps = args.steps.map((s) => obj(s) as unknown as RecipeStep);
    } else {
      return fail("run needs recipe (a saved recipe's name) or steps.");
    }
    if (steps.length > MAX_RECIPE_STEPS) return fail(`run takes at most ${MAX_RECIPE_STEPS} steps; got ${steps.length}.`);
    const given: Record<string, string> = {};
    for (const [k, v] of Object.entries(obj(args.params))) given[k] = typeof v === "string" ? v : JSON.stringify(v);
    const missing = paramsOf(steps).filter((p) => !(p in given));
    if (missing.length) return fail(`This recipe needs params: ${missing.join(", ")}. Pass them as params {"name": "value"}.`);
    steps = fillParams(steps, given);
    const tab = str(args.tab) || null;
    const rows: string[] = [recipe ? `Running recipe "${recipe.name}" (${recipe.host}), ${steps.length} step(s):` : `Running steps, ${steps.length} step(s):`];
    const extracted: Record<string, unknown> = {};
    let extracts = 0;
    for (let i = 0; i < steps.length; i++) {
      const step = steps[i]!;
      await this.deps.hold.waitWhileHeld(ctx.signal, this.now);
      const out = await this.recipeStep(step, tab, ctx, extracted, () => `value${++extracts}`);
      rows.push(`${i + 1}. ${stepText(step, describeLocator)}: ${out.content.split("\n")[0]}`);
      if (!out.ok) {
        rows.push(`The run stopped at step ${i + 1}. Finish the task by hand from here, then save the recipe again (save_recipe) so the next run works.`);
        return fail(rows.join("\n"));
      }
    }
    if (Object.keys(extracted).length) rows.push(`Extracted:\n${JSON.stringify(extracted, null, 2)}`);
    const final = await this.snapshot(tab);
    rows.push("", final.content);
    return { ok: true, content: rows.join("\n") };
  }

  private async recipeStep(step: RecipeStep, tab: string | null, ctx: ToolRunContext, extracted: Record<string, unknown>, nextName: () => string): Promise<StepOutcome> {
    switch (step.action) {
      case "goto":
        return this.navigate("goto", { url: step.url ?? "", tab }, ctx, true);
      case "click":
      case "fill":
      case "select": {
        const target = locatorOf(step.target);
        if (!target) return fail(`${step.action} needs a target locator.`);
        const ref = await this.resolveLocator(target, tab, ctx.signal);
        if (!ref) return fail(`could not find ${describeLocator(target)} on the page`);
        return this.act(step.action, { ref, value: step.value, tab }, ctx, true);
      }
      case "key":
        return this.key({ key: step.key ?? "", tab }, ctx, true);
      case "wait_for":
        return this.waitFor({ target: step.target, text: step.text, timeout_ms: step.timeout_ms }, tab, ctx);
      case "extract": {
        const target = locatorOf(step.target);
        if (!target) return fail("extract needs a target locator.");
        const value = await this.evalJson(locatorCall("extract", target, step.attr ?? null, step.all === true), tab);
        if (value === null || (Array.isArray(value) && !value.length)) return fail(`could not find ${describeLocator(target)} on the page`);
        extracted[step.as || nextName()] = value;
        return { ok: true, content: `extracted ${JSON.stringify(value).slice(0, 200)}` };
      }
      case "eval":
        return this.simple("browser_eval", { args: { expression: step.expression ?? "", report: true, tab } }, "The page script failed: ");
      default:
        return fail(`Unknown recipe step "${step.action}". Use one of ${RECIPE_ACTIONS.join(", ")}.`);
    }
  }
}
