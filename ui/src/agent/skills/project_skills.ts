// Skills that come with a workspace: folders under ".vek-agent/skills", ".claude/skills" and
// ".cursor/skills" of each root. They are read, never written, and never take the place of a
// skill the user installed: an id already installed (or taken by an earlier root) is reported
// as shadowed, so the user sees it rather than having it swapped in silently.
import { DocumentFile } from "../../stores/document_file";
import type { InvokeFn } from "../../platform/types";
import type { Invocation, SkillRecord } from "./manager";
import { parseSkillMd, skillFolderName } from "./skill_md";

export const PROJECT_SKILL_FOLDERS = [".vek-agent/skills", ".claude/skills", ".cursor/skills"] as const;
export const PROJECT_MAX_CANDIDATES = 96;
export const PROJECT_MAX_SKILLS = 24;
export const PROJECT_MANUAL_BYTES = 32000;

export interface DirEntry {
  name: string;
  path: string;
  isDir: boolean;
}

// The workspace reads the scan needs.
export interface ProjectReadCalls {
  listDir(path: string): Promise<DirEntry[]>;
  readText(path: string, maxBytes: number): Promise<string>;
}

export function projectReadCalls(invoke: InvokeFn): ProjectReadCalls {
  return {
    listDir: (path) => invoke<DirEntry[]>("workspace_list_dir", { path, missingOk: true }),
    readText: (path, maxBytes) => invoke<string>("workspace_read_text", { path, maxBytes }),
  };
}

export interface ShadowedSkill {
  id: string;
  root: string;
  dirPath: string;
  shadowedBy: string;
}

export interface ProjectScan {
  skills: SkillRecord[];
  shadowed: ShadowedSkill[];
  errors: { path: string; message: string }[];
}

const join = (a: string, b: string) => `${a.replace(/\/+$/, "")}/${b}`;

export async function scanProjectSkills(roots: readonly string[], calls: ProjectReadCalls): Promise<ProjectScan> {
  const out: ProjectScan = { skills: [], shadowed: [], errors: [] };
  const candidates: { root: string; dir: string; name: string }[] = [];
  for (const root of roots) {
    for (const folder of PROJECT_SKILL_FOLDERS) {
      let entries: DirEntry[] = [];
      try {
        entries = await calls.listDir(join(root, folder));
      } catch {
        // A path there that is no folder holds no skills.
      }
      // Only real folders: a link could point anywhere outside the workspace.
      for (const e of entries) if (e.isDir) candidates.push({ root, dir: e.path, name: e.name });
    }
  }
  const byId = new Map<string, SkillRecord>();
  for (const c of candidates.slice(0, PROJECT_MAX_CANDIDATES)) {
    const manualPath = join(c.dir, "SKILL.md");
    let text: string;
    try {
      text = await calls.readText(manualPath, PROJECT_MANUAL_BYTES);
    } catch {
      continue;
    }
    try {
      const parsed = parseSkillMd(text, c.name);
      const id = skillFolderName(parsed.id);
      const first = byId.get(id);
      if (first) {
        out.shadowed.push({ id, root: c.root, dirPath: c.dir, shadowedBy: first.dirPath });
        continue;
      }
      if (byId.size >= PROJECT_MAX_SKILLS) continue;
      const fm = parsed.frontmatter;
      byId.set(id, {
        id, frontmatter: fm, body: parsed.body, references: [], origin: "project", installedAt: 0, enabled: true,
        manualOnly: !!fm.disableModelInvocation, dirPath: c.dir, manualPath, projectRoot: c.root,
      });
    } catch (err) {
      out.errors.push({ path: manualPath, message: (err as Error).message });
    }
  }
  out.skills = [...byId.values()];
  return out;
}

// The per-workspace switches of project skills, keyed "<workspace key>:<skill id>".
export interface ProjectSwitches {
  disabled: string[];
  invocation: Record<string, Invocation>;
}

export interface ProjectSwitchStore {
  load(): Promise<ProjectSwitches>;
  save(s: ProjectSwitches): Promise<void>;
}

export function fileProjectSwitchStore(): ProjectSwitchStore {
  const disabled = new DocumentFile<string[]>("project-skills.json", "vek-agent.project-skills-disabled", () => [], "disabled");
  const invocation = new DocumentFile<Record<string, Invocation>>(
    "project-skills.json", "vek-agent.project-skills-invocation", () => ({}), "invocation",
  );
  return {
    load: async () => ({ disabled: await disabled.load(), invocation: await invocation.load() }),
    save: async (s) => {
      await disabled.write([...s.disabled].sort());
      await invocation.write(s.invocation);
    },
  };
}

export function memoryProjectSwitchStore(): ProjectSwitchStore {
  let state: ProjectSwitches = { disabled: [], invocation: {} };
  return {
    load: async () => ({ disabled: [...state.disabled], invocation: { ...state.invocation } }),
    save: async (s) => {
      state = { disabled: [...s.disabled], invocation: { ...s.invocation } };
    },
  };
}

export const projectSwitchKey = (workspaceKey: string, id: string) => `${workspaceKey}:${id}`;

export function applyProjectSwitches(skills: readonly SkillRecord[], workspaceKey: string, s: ProjectSwitches): SkillRecord[] {
  const disabled = new Set(s.disabled);
  return skills.map((k) => {
    const key = projectSwitchKey(workspaceKey, k.id);
    const inv = s.invocation[key];
    return { ...k, enabled: !disabled.has(key), manualOnly: inv ? inv === "manual" : !!k.frontmatter.disableModelInvocation };
  });
}

// Installed skills first; a project skill whose id is installed is left out and reported.
export function mergeWithInstalled(installed: readonly SkillRecord[], scan: ProjectScan): { skills: SkillRecord[]; shadowed: ShadowedSkill[] } {
  const taken = new Map(installed.map((s) => [s.id, s]));
  const shadowed = [...scan.shadowed];
  const kept: SkillRecord[] = [];
  for (const p of scan.skills) {
    const owner = taken.get(p.id);
    if (owner) shadowed.push({ id: p.id, root: p.projectRoot ?? "", dirPath: p.dirPath, shadowedBy: owner.dirPath });
    else kept.push(p);
  }
  return { skills: [...installed, ...kept], shadowed };
}

export interface ProjectView extends ProjectScan {
  workspaceKey: string;
  roots: string[];
}

// Scans per workspace and root list, kept until the window regains focus or a switch changes.
export class ProjectSkills {
  private cache = new Map<string, Promise<ProjectScan>>();
  private switches: Promise<ProjectSwitches> | null = null;

  constructor(
    private calls: ProjectReadCalls,
    private switchStore: ProjectSwitchStore,
    private onConfigChange: (message: string) => void = () => {},
  ) {}

  invalidate(): void {
    this.cache.clear();
  }

  private loadSwitches(): Promise<ProjectSwitches> {
    if (!this.switches) this.switches = this.switchStore.load().catch(() => ({ disabled: [], invocation: {} }));
    return this.switches;
  }

  async scan(workspaceKey: string, roots: readonly string[]): Promise<ProjectView> {
    const key = `${workspaceKey}\n${roots.join("\n")}`;
    let scan = this.cache.get(key);
    if (!scan) {
      scan = scanProjectSkills(roots, this.calls);
      this.cache.set(key, scan);
      scan.catch(() => this.cache.delete(key));
    }
    const [result, s] = await Promise.all([scan, this.loadSwitches()]);
    return { ...result, skills: applyProjectSwitches(result.skills, workspaceKey, s), workspaceKey, roots: [...roots] };
  }

  private async update(change: (s: ProjectSwitches) => void): Promise<void> {
    const s = await this.loadSwitches();
    const next = { disabled: [...s.disabled], invocation: { ...s.invocation } };
    change(next);
    await this.switchStore.save(next);
    this.switches = Promise.resolve(next);
    this.invalidate();
  }

  setEnabled(workspaceKey: string, id: string, enabled: boolean): Promise<void> {
    const key = projectSwitchKey(workspaceKey, id);
    return this.update((s) => {
      s.disabled = s.disabled.filter((k) => k !== key);
      if (!enabled) s.disabled.push(key);
      s.disabled.sort();
    }).then(() => this.onConfigChange(`Skill "${id}" ${enabled ? "enabled" : "disabled"}`));
  }

  setInvocation(workspaceKey: string, id: string, value: Invocation): Promise<void> {
    return this.update((s) => {
      s.invocation[projectSwitchKey(workspaceKey, id)] = value;
    }).then(() => this.onConfigChange(`Skill "${id}" invocation set to ${value}`));
  }
}
