// The workspace inspector's report: what the agent will see and use in a workspace (its
// directories, security, project rules, skills, MCP servers, hooks, language servers and
// conversations) and the problems found on the way. Every section after the directories runs in
// a guard: a failing source adds a `section-failed` problem and leaves its section empty.
import type { Workspace, WorkspaceSecurity, WorkspacesDocument } from "../../agent/workspaces/types";

export type ProblemKind =
  | "root-missing" | "nested-root" | "rule-skipped" | "skill-error" | "skill-shadowed" | "mcp-duplicate" | "hooks-warning" | "lsp-crashed" | "section-failed";

export interface Problem {
  kind: ProblemKind;
  message: string;
  root?: string;
}

export interface ReportRoot {
  path: string;
  name?: string;
  exists: boolean;
  label: string;
}

export interface RuleFileFacts {
  path: string;
  root: string;
  chars: number;
  truncated: boolean;
}

export interface SkillFacts {
  id: string;
  name: string;
  root: string;
  enabled: boolean;
}

export interface McpServerFacts {
  name: string;
  source: string;
  state: string;
  toolCount: number;
  detail?: string;
}

export interface HookFileFacts {
  root?: string;
  path?: string;
  hooks: Array<{ event: string }>;
  warnings: string[];
  source: "user" | "project";
}

export interface LspFacts {
  name: string;
  root: string;
  status: string;
  lastError?: string | null;
}

export interface WorkspaceReport {
  workspace: { id: string; name: string; isCurrent: boolean; archived: boolean; pinned: boolean; roots: ReportRoot[] };
  security: { effective: WorkspaceSecurity; source: "custom" | "global"; enforced: boolean };
  rules: { files: RuleFileFacts[]; totalChars: number; skipped: number };
  skills: { project: SkillFacts[]; shadowed: Array<{ id: string; root: string; shadowedBy: string }>; errors: Array<{ path: string; message: string }>; installedEnabled: number };
  mcp: { servers: McpServerFacts[]; perRoot: Array<{ root: string; names: string[] }> };
  hooks: { project: Array<{ root: string; count: number; events: string[] }>; global: number; warnings: Array<{ path: string; messages: string[] }> };
  lsp: LspFacts[];
  sessions: { total: number; running: number };
  problems: Problem[];
  at: number;
}

export interface ReportSources {
  workspaces(): Promise<WorkspacesDocument>;
  effectiveSecurity(id: string): Promise<WorkspaceSecurity>;
  sandboxEnforced(): boolean;
  // The folder check of `fs_browse_dirs` with one entry; rejects with its error text.
  browse(path: string): Promise<unknown>;
  rules(roots: ReadonlyArray<{ path: string; name?: string }>): Promise<{ files: RuleFileFacts[]; skipped: number }>;
  refreshSkills(): Promise<void>;
  projectSkills(workspaceId: string, roots: readonly string[]): Promise<{
    skills: Array<{ id: string; enabled: boolean; projectRoot?: string; frontmatter?: { title?: string; name?: string } }>;
    shadowed: Array<{ id: string; root: string; shadowedBy: string }>;
    errors: Array<{ path: string; message: string }>;
  }>;
  installedEnabled(): Promise<number>;
  mcpServers(ws: Workspace): Promise<McpServerFacts[]>;
  mcpNames(root: string): Promise<string[]>;
  hooks(roots: readonly string[]): Promise<HookFileFacts[]>;
  canRunShell(): boolean;
  lspServers(root: string): Promise<LspFacts[]>;
  sessions(workspaceId: string): Promise<{ total: number; running: number }>;
  now(): number;
}

const SECTION_NAMES = {
  rules: "project rules", projectSkills: "project skills", installedSkills: "installed skills", mcp: "MCP", hooks: "Hooks", lsp: "language servers", sessions: "sessions",
} as const;

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err ?? ""));
const strip = (p: string) => p.replace(/\/+$/, "") || "/";
const baseName = (p: string) => strip(p).split("/").pop() || p;

// A folder that answers, or that this computer cannot check at all, exists.
async function rootExists(sources: ReportSources, path: string): Promise<boolean> {
  try {
    await sources.browse(path);
    return true;
  } catch (err) {
    const text = errorText(err);
    return /^NOT_SUPPORTED:|unsupported|not found$|Command .* not found/i.test(text);
  }
}

export function nestedPairs(roots: readonly string[]): Array<[string, string]> {
  const pairs: Array<[string, string]> = [];
  for (let i = 0; i < roots.length; i++) {
    for (let j = 0; j < roots.length; j++) {
      if (i === j) continue;
      const outer = strip(roots[i]);
      const inner = strip(roots[j]);
      if (inner.startsWith(outer === "/" ? "/" : outer + "/")) pairs.push([roots[i], roots[j]]);
    }
  }
  return pairs;
}

export async function buildWorkspaceReport(id: string, sources: ReportSources): Promise<WorkspaceReport> {
  const doc = await sources.workspaces();
  const ws = doc.workspaces.find((w) => w.id === id);
  if (!ws) throw new Error(`No workspace with id ${id}`);
  const problems: Problem[] = [];
  const roots: ReportRoot[] = [];
  for (const r of ws.roots) {
    const exists = await rootExists(sources, r.path);
    roots.push({ path: r.path, name: r.name, exists, label: r.name || baseName(r.path) });
    if (!exists) problems.push({ kind: "root-missing", message: `Directory missing or inaccessible: ${r.path}`, root: r.path });
  }
  for (const [a, b] of nestedPairs(ws.roots.map((r) => r.path))) {
    problems.push({ kind: "nested-root", message: `Directories are nested: ${a} and ${b} (rules would be read twice; keep only the outer one)` });
  }
  const paths = ws.roots.map((r) => r.path);

  async function guard<T>(section: keyof typeof SECTION_NAMES, empty: T, work: () => Promise<T>): Promise<T> {
    try {
      return await work();
    } catch (err) {
      problems.push({ kind: "section-failed", message: `Failed to read ${SECTION_NAMES[section]}: ${errorText(err)}` });
      return empty;
    }
  }

  const security = { effective: await sources.effectiveSecurity(ws.id), source: ws.security ? ("custom" as const) : ("global" as const), enforced: sources.sandboxEnforced() };

  const rules = await guard("rules", { files: [] as RuleFileFacts[], totalChars: 0, skipped: 0 }, async () => {
    const r = await sources.rules(ws.roots);
    return { files: r.files, totalChars: r.files.reduce((n, f) => n + f.chars, 0), skipped: r.skipped };
  });
  if (rules.skipped > 0) {
    problems.push({ kind: "rule-skipped", message: `${rules.skipped} .cursor/rules only trigger by glob and were not added to the prompt (needs alwaysApply: true)` });
  }

  await sources.refreshSkills().catch(() => {});
  const emptySkills = { project: [] as SkillFacts[], shadowed: [] as WorkspaceReport["skills"]["shadowed"], errors: [] as WorkspaceReport["skills"]["errors"] };
  const project = await guard("projectSkills", emptySkills, async () => {
    const scan = await sources.projectSkills(ws.id, paths);
    return {
      project: scan.skills.map((s) => ({ id: s.id, name: s.frontmatter?.title || s.frontmatter?.name || s.id, root: s.projectRoot ?? "", enabled: s.enabled })),
      shadowed: scan.shadowed.map((s) => ({ id: s.id, root: s.root, shadowedBy: s.shadowedBy })),
      errors: scan.errors,
    };
  });
  for (const e of project.errors) problems.push({ kind: "skill-error", message: `Skill ${e.path} could not be read: ${e.message}` });
  for (const s of project.shadowed) {
    problems.push({ kind: "skill-shadowed", message: `Skill ${s.id} in ${s.root} is hidden by the one in ${s.shadowedBy}`, root: s.root });
  }
  const installedEnabled = await guard("installedSkills", 0, () => sources.installedEnabled());

  const mcp = await guard("mcp", { servers: [] as McpServerFacts[], perRoot: [] as WorkspaceReport["mcp"]["perRoot"] }, async () => {
    const servers = await sources.mcpServers(ws);
    const perRoot = paths.length > 1 ? await Promise.all(paths.map(async (root) => ({ root, names: await sources.mcpNames(root) }))) : [];
    return { servers, perRoot };
  });
  const seenIn = new Map<string, string>();
  for (const { root, names } of mcp.perRoot) {
    for (const name of names) {
      const first = seenIn.get(name);
      if (first !== undefined && first !== root) problems.push({ kind: "mcp-duplicate", message: `MCP server ${name} is configured in both ${first} and ${root}`, root });
      else seenIn.set(name, root);
    }
  }

  const hooks = await guard("hooks", { project: [] as WorkspaceReport["hooks"]["project"], global: 0, warnings: [] as WorkspaceReport["hooks"]["warnings"] }, async () => {
    const files = await sources.hooks(paths);
    const project = paths.map((root) => {
      const mine = files.filter((f) => f.source === "project" && (f.root ?? paths[0]) === root);
      const events = [...new Set(mine.flatMap((f) => f.hooks.map((h) => h.event)))].sort();
      return { root, count: mine.reduce((n, f) => n + f.hooks.length, 0), events };
    });
    const global = files.filter((f) => f.source === "user").reduce((n, f) => n + f.hooks.length, 0);
    const warnings = files.filter((f) => f.warnings.length > 0).map((f) => ({ path: f.path ?? f.root ?? "", messages: f.warnings }));
    return { project, global, warnings };
  });
  for (const w of hooks.warnings) problems.push({ kind: "hooks-warning", message: `${w.path}: ${w.messages.join("; ")}` });

  const lsp = sources.canRunShell()
    ? await guard("lsp", [] as LspFacts[], async () => (await Promise.all(paths.map((root) => sources.lspServers(root)))).flat())
    : [];
  for (const s of lsp.filter((s) => s.status === "crashed")) {
    problems.push({ kind: "lsp-crashed", message: s.lastError ? `Language server ${s.name} crashed: ${s.lastError}` : `Language server ${s.name} crashed`, root: s.root });
  }

  const sessions = await guard("sessions", { total: 0, running: 0 }, () => sources.sessions(ws.id));

  return {
    workspace: { id: ws.id, name: ws.name, isCurrent: doc.currentId === ws.id, archived: ws.archivedAt !== undefined, pinned: ws.pinnedAt !== undefined, roots },
    security,
    rules,
    skills: { ...project, installedEnabled },
    mcp,
    hooks,
    lsp,
    sessions,
    problems,
    at: sources.now(),
  };
}
