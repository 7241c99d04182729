// The hooks engine: loads the user's and the projects' hooks files, keeps project hooks idle
// until the user trusted that exact content, runs the hooks an event matches (command hooks
// through the native hook runner, builtins here, prompt hooks through a runner the agent
// engine sets) and merges their answers. Only user hooks may approve on their own.
import { sha256Hex } from "../../platform/digest";
import { call } from "../../platform/native_call";
import { ApprovalQueue } from "../approvals/queue";
import type { DispatchHooks, HookOutcome } from "../pipeline/hooks";
import {
  hookTimeoutSeconds,
  parseHooksFile,
  serializeHooksFile,
  DEFAULT_LOOP_LIMIT,
  type HooksByEvent,
  type HookEventName,
  type HookSource,
  type LoadedHook,
} from "./format";
import { conditionMatches, matcherMatches } from "./match";
import { cutText, isBlocking, mergeHookOutcomes, normalizeHookOutput, PREVIEW_MAX, type HookOutput, type HookRunRecord, type MergedHookOutcome } from "./outcome";

export const CACHE_MS = 2000;
export const RUN_LOG_MAX = 500;
export const SESSION_END_MAX_S = 3;
const ASYNC_CONTEXT_MAX = 20;
const TOOL_EVENTS = new Set<HookEventName>(["PreToolUse", "PostToolUse", "PostToolUseFailure", "PermissionRequest"]);

export interface HooksFileAnswer {
  content: string;
  mtimeMs: number;
  path: string;
}

export interface LoadedSource {
  source: HookSource;
  root?: string;
  path?: string;
  hash?: string;
  // The file's text, for the trust card: what the user trusts is exactly what was hashed.
  content?: string;
  trusted: boolean;
  hooks: LoadedHook[];
  warnings: string[];
}

// The content hash of a project file the user trusted, per root.
export interface TrustStore {
  trusted(root: string): string | null;
  trust(root: string, hash: string): void;
}

export function memoryTrustStore(): TrustStore {
  const map = new Map<string, string>();
  return { trusted: (root) => map.get(root) ?? null, trust: (root, hash) => void map.set(root, hash) };
}

// A project file whose content waits for the user's trust.
export interface ProjectTrustRequest {
  root: string;
  path: string;
  hash: string;
  content: string;
  hooks: LoadedHook[];
  warnings: string[];
}

export type PromptRunner = (request: { instruction: string; model?: string; sessionModel?: string; sessionId?: string; timeoutMs: number; signal?: AbortSignal }) => Promise<string>;

export interface DispatchRequest {
  event: HookEventName;
  matchValue?: string;
  toolInput?: Record<string, unknown>;
  ctx: { sessionId?: string; workspaceId?: string; workspaceRoot?: string; workspaceRoots?: string[]; model?: string; subagentType?: string; signal?: AbortSignal };
  payload: Record<string, unknown> | (() => Record<string, unknown>);
}

// The fingerprint the user's trust is kept under: SHA-256 of the file's exact text, so no other
// content can pass for the one that was reviewed.
export function projectHash(content: string): Promise<string> {
  return sha256Hex(content);
}

// The file's fingerprint, or none when the page cannot compute one: such a file stays untrusted.
async function fingerprintOrNone(content: string): Promise<string | undefined> {
  try {
    return await projectHash(content);
  } catch {
    return undefined;
  }
}

function randomBase36(n: number): string {
  let s = "";
  for (let i = 0; i < n; i++) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

const hookLabel = (hook: LoadedHook) => hook.name || hook.id;
const firstLine = (s: string) => s.split("\n").find((l) => l.trim() !== "") ?? "";

// A dotted path between double braces takes the payload's value; unresolved ones stay.
export function fillTemplate(template: string, payload: Record<string, unknown>): string {
  return template.replace(/\{\{\s*([\w.]+)\s*\}\}/g, (whole, path: string) => {
    let v: unknown = payload;
    for (const part of path.split(".")) {
      if (typeof v !== "object" || v === null || !(part in (v as Record<string, unknown>))) return whole;
      v = (v as Record<string, unknown>)[part];
    }
    return typeof v === "string" ? v : JSON.stringify(v);
  });
}

function osName(): string {
  const ua = typeof navigator === "undefined" ? "" : navigator.userAgent;
  if (/Windows/i.test(ua)) return "windows";
  if (/Mac OS X|Macintosh/i.test(ua)) return "macos";
  if (/Linux|X11/i.test(ua)) return "linux";
  return "unknown";
}

export type LoggedRun = HookRunRecord & { sessionId?: string; matchValue?: string; payload: string; at: number };
export interface RunningHook {
  key: string;
  hookId: string;
  hookName: string;
  source: HookSource;
  event: HookEventName;
  startedAt: number;
  statusMessage?: string;
}

export class HooksEngine {
  private cache = new Map<string, { at: number; source: LoadedSource }>();
  // Bumped by every clear: a read that began before a write or a trust is not cached after it.
  private cacheGeneration = 0;
  private runLog: LoggedRun[] = [];
  private running = new Map<string, RunningHook>();
  private runSeq = 0;
  private lastPayloads = new Map<HookEventName, Record<string, unknown>>();
  // Since launch, beyond what the log keeps.
  private totals = { runs: 0, blocks: 0, failures: 0 };
  private listeners = new Set<() => void>();
  private onceDone = new Set<string>();
  private sessionEnv = new Map<string, Record<string, string>>();
  private asyncContext = new Map<string, string[]>();
  private suppressed = new Map<string, number>();
  private promptRunner: PromptRunner | null = null;
  private configChangeRunning = false;
  // Root and hash of each project file already put before the user in this run of the
  // application: a card is not shown twice for the same content.
  private trustAsked = new Set<string>();
  readonly trustQueue = new ApprovalQueue<ProjectTrustRequest>("hooks-trust");
  // Roots whose last read file has hooks the user has not trusted.
  private untrustedRoots = new Set<string>();

  constructor(
    private readonly deps: { trust: TrustStore; enabled: () => boolean; now?: () => number },
  ) {}

  private now() {
    return this.deps.now ? this.deps.now() : Date.now();
  }

  setPromptRunner(runner: PromptRunner | null) {
    this.promptRunner = runner;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  private notify() {
    for (const l of this.listeners) l();
  }

  runs(): readonly LoggedRun[] {
    return this.runLog;
  }

  runningHooks(): RunningHook[] {
    return [...this.running.values()];
  }

  runTotals() {
    return { ...this.totals };
  }

  lastPayload(event: HookEventName): Record<string, unknown> | undefined {
    return this.lastPayloads.get(event);
  }

  hookSessionEnv(sessionId: string): Record<string, string> {
    return { ...(this.sessionEnv.get(sessionId.split("#")[0]!) ?? {}) };
  }

  suppressSessionHooks(sessionId: string): () => void {
    const key = sessionId.split("#")[0]!;
    this.suppressed.set(key, (this.suppressed.get(key) ?? 0) + 1);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      const n = (this.suppressed.get(key) ?? 1) - 1;
      if (n <= 0) this.suppressed.delete(key);
      else this.suppressed.set(key, n);
    };
  }

  // Context for the conversation's next step; the last few are kept.
  queueContext(sessionId: string, contexts: readonly string[]) {
    if (contexts.length === 0) return;
    const key = sessionId.split("#")[0]!;
    this.asyncContext.set(key, [...(this.asyncContext.get(key) ?? []), ...contexts].slice(-ASYNC_CONTEXT_MAX));
  }

  // The context async hooks returned since the last step of the conversation.
  takeAsyncContext(sessionId: string): string[] {
    const key = sessionId.split("#")[0]!;
    const queued = this.asyncContext.get(key) ?? [];
    this.asyncContext.delete(key);
    return queued;
  }

  clearCache() {
    this.cache.clear();
    this.cacheGeneration++;
  }

  async loadSource(source: HookSource, root?: string): Promise<LoadedSource> {
    const key = source === "user" ? "user" : `project:${root}`;
    const hit = this.cache.get(key);
    if (hit && this.now() - hit.at < CACHE_MS) return hit.source;
    const generation = this.cacheGeneration;
    let file: HooksFileAnswer | null = null;
    try {
      file = await call<HooksFileAnswer | null>("hooks_read", { source, workspaceRoot: root ?? null });
    } catch {
      file = null;
    }
    const loaded: LoadedSource = { source, trusted: source === "user", hooks: [], warnings: [] };
    if (root !== undefined) loaded.root = root;
    if (file) {
      loaded.path = file.path;
      loaded.content = file.content;
      const parsed = parseHooksFile(file.content);
      loaded.warnings = parsed.warnings;
      if (source === "project" && root !== undefined) {
        const hash = await fingerprintOrNone(file.content);
        if (hash !== undefined) loaded.hash = hash;
        loaded.trusted = hash !== undefined && this.deps.trust.trusted(root) === hash;
      }
      for (const [event, list] of Object.entries(parsed.hooks)) {
        for (const h of list ?? []) {
          const hook: LoadedHook = { ...h, event: event as HookEventName, source, sourcePath: file.path };
          if (root !== undefined) hook.workspaceRoot = root;
          loaded.hooks.push(hook);
        }
      }
    }
    if (generation === this.cacheGeneration) this.cache.set(key, { at: this.now(), source: loaded });
    if (root !== undefined) this.noteTrust(root, !loaded.trusted && loaded.hooks.length > 0);
    return loaded;
  }

  // Project sources of each root in order, then the user's.
  async loadAll(roots: readonly string[]): Promise<LoadedSource[]> {
    const projects = await Promise.all(roots.map((r) => this.loadSource("project", r)));
    return [...projects, await this.loadSource("user")];
  }

  // Project files whose content the user has not trusted yet: they wait for a card.
  async untrustedProjects(roots: readonly string[]): Promise<LoadedSource[]> {
    const all = await this.loadAll(roots);
    return all.filter((s) => s.source === "project" && s.hash !== undefined && !s.trusted);
  }

  // Reads one source, applies the change to a copy of its hooks and writes it back whole.
  // Answers the path written.
  async updateSource(source: HookSource, root: string | undefined, change: (hooks: HooksByEvent) => HooksByEvent): Promise<string> {
    const file = await call<HooksFileAnswer | null>("hooks_read", { source, workspaceRoot: root ?? null });
    const current = file ? parseHooksFile(file.content).hooks : {};
    // A file the user creates here, or content already trusted, stays trusted after the edit;
    // an untrusted file edited here still waits for its card.
    const wasTrusted = source === "project" && root !== undefined && (file === null || this.deps.trust.trusted(root) === (await fingerprintOrNone(file.content)));
    const copy = JSON.parse(JSON.stringify(current)) as HooksByEvent;
    const path = await call<string>("hooks_write", { source, workspaceRoot: root ?? null, content: serializeHooksFile(change(copy)) });
    this.clearCache();
    if (wasTrusted && root !== undefined) {
      const written = await call<HooksFileAnswer | null>("hooks_read", { source, workspaceRoot: root });
      const hash = written ? await fingerprintOrNone(written.content) : undefined;
      if (hash !== undefined) this.deps.trust.trust(root, hash);
    }
    this.notify();
    await this.emitConfigChange("hooks", `${source} hooks.json written (${path})`, root);
    return path;
  }

  // One ConfigChange dispatch at a time; a change reported meanwhile is not dispatched.
  async emitConfigChange(kind: "hooks" | "skills" | "workspace", detail: string, workspaceRoot?: string): Promise<void> {
    if (this.configChangeRunning) return;
    this.configChangeRunning = true;
    try {
      await this.dispatch({ event: "ConfigChange", matchValue: kind, ctx: workspaceRoot ? { workspaceRoot } : {}, payload: { config_kind: kind, detail } });
    } catch {
      // Observed only: a failing hook changes nothing here.
    } finally {
      this.configChangeRunning = false;
    }
  }

  private noteTrust(root: string, waiting: boolean) {
    if (waiting === this.untrustedRoots.has(root)) return;
    if (waiting) this.untrustedRoots.add(root);
    else this.untrustedRoots.delete(root);
    this.notify();
  }

  // Whether a project file read lately has hooks waiting for the user's trust.
  hasUntrusted(): boolean {
    return this.untrustedRoots.size > 0;
  }

  // Puts an untrusted project file before the user once per content; the answer is not
  // awaited: its hooks stay idle until the user trusts it.
  private askTrust(source: LoadedSource) {
    if (source.root === undefined || source.hash === undefined || source.path === undefined || source.hooks.length === 0) return;
    const key = `${source.root}\n${source.hash}`;
    if (this.trustAsked.has(key)) return;
    this.trustAsked.add(key);
    const request: ProjectTrustRequest = { root: source.root, path: source.path, hash: source.hash, content: source.content ?? "", hooks: source.hooks, warnings: source.warnings };
    void this.trustQueue.decide(request).then((d) => {
      if (d.approved) this.trustProject(request.root, request.hash);
    });
  }

  // The screen's "review" of an untrusted file: its card again, unless one already waits.
  reviewTrust(source: LoadedSource) {
    if (source.root === undefined || source.hash === undefined) return;
    const head = this.trustQueue.snapshot();
    if (head && head.payload.root === source.root && head.payload.hash === source.hash) return;
    this.trustAsked.delete(`${source.root}\n${source.hash}`);
    this.askTrust(source);
  }

  trustProject(root: string, hash: string) {
    this.deps.trust.trust(root, hash);
    this.clearCache();
    this.notify();
  }

  async dispatch(req: DispatchRequest): Promise<MergedHookOutcome | null> {
    if (!this.deps.enabled()) return null;
    const sessionKey = req.ctx.sessionId?.split("#")[0];
    if (sessionKey && this.suppressed.has(sessionKey)) return null;
    const roots = req.ctx.workspaceRoots?.length ? req.ctx.workspaceRoots : req.ctx.workspaceRoot ? [req.ctx.workspaceRoot] : [];
    const sources = await this.loadAll(roots);
    for (const s of sources) if (s.source === "project" && !s.trusted) this.askTrust(s);
    const hooks = sources
      .filter((s) => s.trusted)
      .flatMap((s) => s.hooks)
      .filter((h) => h.event === req.event && h.enabled)
      .filter((h) => matcherMatches(h.matcher, req.matchValue))
      .filter((h) => !TOOL_EVENTS.has(req.event) || conditionMatches(h.if, req.matchValue, req.toolInput))
      .filter((h) => {
        if (!h.once) return true;
        const key = `${sessionKey ?? "app"}|${h.source}|${h.id}`;
        if (this.onceDone.has(key)) return false;
        this.onceDone.add(key);
        return true;
      });
    if (hooks.length === 0) return null;
    const payload = this.buildPayload(req);
    this.lastPayloads.set(req.event, payload);
    const waited = hooks.filter((h) => !h.async);
    for (const hook of hooks.filter((h) => h.async)) {
      void this.runSingleHook(hook, req.event, payload, req.ctx, req.matchValue).then((r) => {
        const context = r.output?.additional_context;
        if (context && req.ctx.sessionId) this.queueContext(req.ctx.sessionId, [context]);
      });
    }
    const records = await Promise.all(waited.map((h) => this.runSingleHook(h, req.event, payload, req.ctx, req.matchValue)));
    const merged = mergeHookOutcomes(records, hooks.length);
    if (req.event === "SessionStart" && sessionKey) this.sessionEnv.set(sessionKey, { ...merged.env, ...(this.sessionEnv.get(sessionKey) ?? {}) });
    return merged;
  }

  private buildPayload(req: DispatchRequest): Record<string, unknown> {
    const common: Record<string, unknown> = { hook_event_name: req.event };
    const c = req.ctx;
    if (c.sessionId) common.session_id = c.sessionId;
    if (c.workspaceId) common.workspace_id = c.workspaceId;
    if (c.workspaceRoot) common.workspace_root = c.workspaceRoot;
    if (c.workspaceRoots && c.workspaceRoots.length > 1) common.workspace_roots = c.workspaceRoots;
    if (c.model) common.model = c.model;
    if (c.subagentType) common.subagent = { type: c.subagentType };
    common.os = osName();
    const own = typeof req.payload === "function" ? req.payload() : req.payload;
    return { ...common, ...own };
  }

  async runSingleHook(hook: LoadedHook, event: HookEventName, payload: Record<string, unknown>, ctx: DispatchRequest["ctx"] = {}, matchValue?: string): Promise<HookRunRecord> {
    const started = this.now();
    const runKey = `${hook.source}:${hook.id}:${++this.runSeq}`;
    this.running.set(runKey, { key: runKey, hookId: hook.id, hookName: hookLabel(hook), source: hook.source, event, startedAt: started, ...(hook.status_message ? { statusMessage: hook.status_message } : {}) });
    this.notify();
    const base: HookRunRecord = { hookId: hook.id, hookName: hookLabel(hook), source: hook.source, event, ok: true, durationMs: 0 };
    if (hook.loop_limit !== undefined) base.loopLimit = hook.loop_limit;
    let record: HookRunRecord;
    try {
      if (hook.type === "command") record = await this.runCommand(hook, event, payload, ctx, base);
      else if (hook.type === "builtin") record = await this.runBuiltin(hook, payload, base);
      else record = await this.runPrompt(hook, event, payload, ctx, base);
    } catch (err) {
      record = { ...base, ok: false, error: err instanceof Error ? err.message : String(err) };
    }
    record.durationMs = record.durationMs || this.now() - started;
    this.running.delete(runKey);
    this.totals.runs++;
    if (record.output && isBlocking(record.output)) this.totals.blocks++;
    if (!record.ok) this.totals.failures++;
    this.runLog.push({
      ...record,
      ...(ctx.sessionId ? { sessionId: ctx.sessionId } : {}),
      ...(matchValue !== undefined ? { matchValue } : {}),
      payload: cutText(JSON.stringify(payload), PREVIEW_MAX),
      at: started,
    });
    if (this.runLog.length > RUN_LOG_MAX) this.runLog.splice(0, this.runLog.length - RUN_LOG_MAX);
    this.notify();
    return record;
  }

  private failClosed(record: HookRunRecord, hook: LoadedHook, reason: string): HookRunRecord {
    if (!hook.fail_closed) return record;
    return { ...record, failedClosed: true, output: { permission: "deny", decision: "deny", continue: false, reason } };
  }

  private async runCommand(hook: LoadedHook, event: HookEventName, payload: Record<string, unknown>, ctx: DispatchRequest["ctx"], base: HookRunRecord): Promise<HookRunRecord> {
    let seconds = hookTimeoutSeconds(hook);
    if (event === "SessionEnd") seconds = Math.min(seconds, SESSION_END_MAX_S);
    const runId = `hook-${hook.id}-${this.now()}-${randomBase36(4)}`;
    const env: Record<string, string> = { ...(ctx.sessionId ? this.hookSessionEnv(ctx.sessionId) : {}), VEK_HOOK_EVENT: event };
    if (ctx.sessionId) env.VEK_SESSION_ID = ctx.sessionId;
    if (hook.source === "project" && hook.workspaceRoot) env.VEK_PROJECT_DIR = hook.workspaceRoot;
    const name = hookLabel(hook);
    const stoppedRecord = { ...base, ok: false, error: "The session was stopped, so the hook was terminated with it" };
    if (ctx.signal?.aborted) return stoppedRecord;
    // A stop ends the wait at once; the process group is killed by its run id.
    let stop = () => {};
    const stopped = new Promise<"stopped">((resolve) => {
      stop = () => {
        void call("shell_cancel", { runId }).catch(() => undefined);
        resolve("stopped");
      };
    });
    ctx.signal?.addEventListener("abort", stop, { once: true });
    let answer: { exitCode: number; stdout: string; stderr: string; timedOut: boolean; durationMs: number };
    try {
      const exec = call<typeof answer>("hook_exec", {
        runId,
        command: hook.command ?? "",
        commandWindows: hook.command_windows ?? null,
        payload: JSON.stringify(payload),
        cwd: hook.source === "project" ? (hook.workspaceRoot ?? null) : null,
        timeoutMs: Math.max(1, Math.round(seconds * 1000)),
        env,
      });
      const first = await Promise.race([exec, stopped]);
      if (first === "stopped") {
        exec.catch(() => undefined);
        return stoppedRecord;
      }
      answer = first;
    } catch (err) {
      const failed = { ...base, ok: false, error: err instanceof Error ? err.message : String(err) };
      return this.failClosed(failed, hook, `Hook "${name}" could not start (fail_closed)`);
    } finally {
      ctx.signal?.removeEventListener("abort", stop);
    }
    const record: HookRunRecord = {
      ...base,
      exitCode: answer.exitCode,
      timedOut: answer.timedOut,
      durationMs: answer.durationMs,
      stdoutPreview: cutText(answer.stdout, PREVIEW_MAX),
      stderrPreview: cutText(answer.stderr, PREVIEW_MAX),
    };
    if (ctx.signal?.aborted) return { ...stoppedRecord, ...record, ok: false, error: stoppedRecord.error };
    if (answer.timedOut) {
      return this.failClosed({ ...record, ok: false, error: `Timed out (${seconds}s); the process was killed` }, hook, `Hook "${name}" timed out (fail_closed)`);
    }
    if (answer.exitCode !== 0 && answer.exitCode !== 2) {
      const line = firstLine(answer.stderr).slice(0, 200);
      const error = line ? `exit ${answer.exitCode}: ${line}` : `exit ${answer.exitCode}`;
      return this.failClosed({ ...record, ok: false, error }, hook, `Hook "${name}" failed (exit ${answer.exitCode}, fail_closed)`);
    }
    let output: HookOutput = {};
    const trimmed = answer.stdout.trimStart();
    if (trimmed.startsWith("{")) {
      try {
        output = normalizeHookOutput(JSON.parse(trimmed));
      } catch (err) {
        const error = `stdout is not valid JSON: ${err instanceof Error ? err.message : String(err)}`;
        return this.failClosed({ ...record, ok: false, error }, hook, `Hook "${name}" output could not be parsed (fail_closed)`);
      }
    }
    if (answer.exitCode === 2) {
      const reason = output.reason ?? output.agent_message ?? (firstLine(answer.stderr) || `Hook "${name}" blocked (exit 2)`);
      output = { ...output, permission: "deny", decision: "deny", reason };
    }
    return { ...record, output };
  }

  private async runBuiltin(hook: LoadedHook, payload: Record<string, unknown>, base: HookRunRecord): Promise<HookRunRecord> {
    const params = hook.params ?? {};
    const param = (k: string) => (typeof params[k] === "string" && params[k] !== "" ? (params[k] as string) : undefined);
    const name = hookLabel(hook);
    switch (hook.action) {
      case "deny": {
        const reason = param("reason") ? fillTemplate(param("reason")!, payload) : `Blocked by hook "${name}"`;
        return { ...base, output: { permission: "deny", decision: "deny", continue: false, reason } };
      }
      case "ask": {
        const output: HookOutput = { permission: "ask" };
        if (param("reason")) output.user_message = fillTemplate(param("reason")!, payload);
        return { ...base, output };
      }
      case "inject_context": {
        const template = param("text") ?? param("template");
        if (!template) return { ...base, ok: false, error: "inject_context requires params.text (a template; {{…}} placeholders are supported)" };
        return { ...base, output: { additional_context: cutText(fillTemplate(template, payload)) } };
      }
      case "append_log": {
        const path = param("path");
        if (!path) return { ...base, ok: false, error: "append_log requires params.path (an absolute path)" };
        const at = new Date(this.now()).toISOString();
        const line =
          param("format") === "text"
            ? fillTemplate(param("template") ?? `[{{hook_event_name}}] ${at}`, payload)
            : JSON.stringify({ at, ...payload });
        await call("hooks_append_line", { path: fillTemplate(path, payload), line });
        return { ...base, output: {} };
      }
      case "notify":
        // The inbox item is posted by the screen layer that listens to the run log.
        return { ...base, output: {} };
      default:
        return { ...base, ok: false, error: `Unknown builtin action: ${String(hook.action)}` };
    }
  }

  private async runPrompt(hook: LoadedHook, event: HookEventName, payload: Record<string, unknown>, ctx: DispatchRequest["ctx"], base: HookRunRecord): Promise<HookRunRecord> {
    const name = hookLabel(hook);
    if (!this.promptRunner) {
      return this.failClosed(
        { ...base, ok: false, error: "No prompt runner in this environment (web preview, or the runtime isn't initialized)" },
        hook,
        `Hook "${name}" could not run (no prompt runner, fail_closed)`,
      );
    }
    const json = JSON.stringify(payload, null, 2);
    const prompt = hook.prompt ?? "";
    const instruction = prompt.includes("$ARGUMENTS") ? prompt.split("$ARGUMENTS").join(json) : `${prompt}\n\nEvent payload:\n${json}`;
    const seconds = hookTimeoutSeconds(hook);
    const timeout = new AbortController();
    const timer = setTimeout(() => timeout.abort(), seconds * 1000);
    const signal = ctx.signal ? AbortSignal.any([ctx.signal, timeout.signal]) : timeout.signal;
    const timedOut = `Timed out (${seconds}s); the judgment was discarded`;
    let reply: string;
    try {
      reply = await this.promptRunner({ instruction, ...(hook.model ? { model: hook.model } : {}), ...(ctx.model ? { sessionModel: ctx.model } : {}), ...(ctx.sessionId ? { sessionId: ctx.sessionId } : {}), timeoutMs: seconds * 1000, signal });
    } catch (err) {
      const error = timeout.signal.aborted ? timedOut : err instanceof Error ? err.message : String(err);
      return this.failClosed({ ...base, ok: false, error }, hook, `Hook "${name}" could not run (fail_closed)`);
    } finally {
      clearTimeout(timer);
    }
    // A stream cut by the time limit may still end as a reply: what it holds is not a judgment.
    if (timeout.signal.aborted) return this.failClosed({ ...base, ok: false, error: timedOut }, hook, `Hook "${name}" could not run (fail_closed)`);
    if (ctx.signal?.aborted) return { ...base, ok: false, error: "The session was stopped, so the hook was terminated with it" };
    const start = reply.indexOf("{");
    const end = reply.lastIndexOf("}");
    if (start < 0 || end < start) {
      return this.failClosed({ ...base, ok: false, error: "The model's reply contains no JSON decision object (expected {ok, reason} or standard decision fields)" }, hook, `Hook "${name}" could not run (fail_closed)`);
    }
    let raw: Record<string, unknown>;
    try {
      raw = JSON.parse(reply.slice(start, end + 1)) as Record<string, unknown>;
    } catch (err) {
      return this.failClosed({ ...base, ok: false, error: `The model's reply is not valid JSON: ${err instanceof Error ? err.message : String(err)}` }, hook, `Hook "${name}" could not run (fail_closed)`);
    }
    let output = normalizeHookOutput(raw);
    if (raw.ok === false) {
      if (event === "Stop" || event === "SubagentStop") {
        output = { ...output, followup_message: output.followup_message ?? output.reason ?? "The model judgment did not pass. Keep improving before wrapping up." };
      } else if (!isBlocking(output) && !output.permission) {
        output = { ...output, permission: "deny", decision: "deny", reason: output.reason ?? "The model judgment did not pass" };
      }
    }
    return { ...base, output };
  }

  // The pipeline's view: one outcome per event. An approval by a project hook is not passed
  // on: only the user's own hooks may let a tool through without the usual gate.
  dispatcher(): DispatchHooks {
    return async (event, matchValue, payload, ctx) => {
      const merged = await this.dispatch({ event, matchValue, toolInput: payload.tool_input as Record<string, unknown> | undefined, ctx, payload });
      if (!merged) return {};
      const out = toPipelineOutcome(merged);
      if (merged.followups.length > 0) {
        const limits = new Map(merged.outcomes.map((r) => [r.hookId, r.loopLimit]));
        out.followups = merged.followups.map((f) => {
          const limit = limits.get(f.hook);
          return { ...f, loopLimit: limit === undefined ? DEFAULT_LOOP_LIMIT : limit };
        });
      }
      return out;
    };
  }
}

// The first follow-up whose hook has not reached its loop limit in this turn, counted.
export function pickHookFollowup(
  outcome: MergedHookOutcome,
  counts: Map<string, number>,
  limits: (hookId: string) => number | null | undefined,
): { message: string; hook: string } | null {
  for (const f of outcome.followups) {
    const limit = limits(f.hook);
    const max = limit === undefined ? DEFAULT_LOOP_LIMIT : limit;
    const used = counts.get(f.hook) ?? 0;
    if (max !== null && used >= max) continue;
    counts.set(f.hook, used + 1);
    return f;
  }
  return null;
}

export function toPipelineOutcome(m: MergedHookOutcome): HookOutcome {
  const out: HookOutcome = {};
  let decision = m.permission;
  let decider = m.permissionHook;
  if (decision === "allow" && decider?.source !== "user") {
    // A project hook's allow approves nothing; a user hook's allow among the answers still does.
    const userAllow = m.outcomes.find((r) => r.source === "user" && (r.output?.permission === "allow" || r.output?.decision === "allow"));
    decider = userAllow ? { id: userAllow.hookId, name: userAllow.hookName, source: "user" } : undefined;
    if (!decider) decision = undefined;
  }
  if (decision) out.decision = decision;
  const reason = decision === "ask" ? (m.userMessages[0] ?? m.agentMessages[0]) : (m.agentMessages[0] ?? m.userMessages[0]);
  if (reason) out.reason = reason;
  const who = m.blockedHook ?? decider;
  if (who) {
    out.hookId = who.id;
    out.hookName = who.name;
  }
  if (m.agentMessages.length) out.agentMessages = m.agentMessages;
  if (m.userMessages.length) out.userMessages = m.userMessages;
  if (m.updatedInput) out.updatedInput = m.updatedInput;
  if (m.updatedInputHook) out.updatedInputHook = m.updatedInputHook;
  if (m.updatedOutput !== undefined) out.updatedOutput = m.updatedOutput;
  if (m.blocked) out.blocked = true;
  if (m.additionalContext.length) out.additionalContext = m.additionalContext;
  if (m.blockedTools.length) out.blockedTools = m.blockedTools;
  if (m.allowedTools) out.allowedTools = m.allowedTools;
  return out;
}
