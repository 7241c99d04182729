// The skills manager: the list of installed skills (read from the skills folder, which is the
// source of truth), their on/off and manual-only switches kept in "skills.json", writing a
// skill from its SKILL.md text, moving a skill to the trash, and importing from a local
// folder or archive through the native scan and import.
import { platform } from "../../platform/adapter";
import type { InvokeFn } from "../../platform/types";
import { DocumentFile } from "../../stores/document_file";
import { createStore, type Store } from "../../stores/store";
import { isBundledSkillId, isRetiredSkillId } from "./catalogue";
import { SkillError } from "./errors";
import { normalizeSkillId, parseSkillMd, skillFolderName, writeSkillMd, type SkillFrontmatter } from "./skill_md";
import { skillStoreCalls, type SkillImportResult, type SkillStoreCalls } from "./store_calls";

export const SKILL_TRASH_KEEP_DAYS = 30;
const LOAD_PARALLEL = 6;
const REFERENCE_PARALLEL = 4;
const SUMMARY_CHARS = 120;

export type SkillOrigin = "bundled" | "import" | "project";
export type Invocation = "auto" | "manual";

export interface SkillReference {
  name: string;
  summary: string;
  body: string;
}

export interface SkillRecord {
  id: string;
  frontmatter: SkillFrontmatter;
  body: string;
  references: SkillReference[];
  origin: SkillOrigin;
  installedAt: number;
  enabled: boolean;
  manualOnly: boolean;
  dirPath: string;
  manualPath: string;
  projectRoot?: string;
}

export interface InstalledSkills {
  schemaVersion: 1;
  skills: SkillRecord[];
}

export interface SkillCandidate {
  id: string;
  title: string;
  description: string;
  whenToUse: string;
  rel: string;
  manual: string;
  files: string[];
  skipped: string[];
  bytes: number;
  dir: string;
  error?: string;
}

export interface Discovery {
  candidates: SkillCandidate[];
  note?: string;
}

export interface ManagerState {
  loaded: boolean;
  skills: SkillRecord[];
}

// The switches: the disabled set and the invocation map, each a key of "skills.json".
export interface SkillSwitchStore {
  loadDisabled(): Promise<string[]>;
  saveDisabled(ids: string[]): Promise<void>;
  loadInvocation(): Promise<Record<string, Invocation>>;
  saveInvocation(map: Record<string, Invocation>): Promise<void>;
}

export function fileSwitchStore(): SkillSwitchStore {
  const disabled = new DocumentFile<string[]>("skills.json", "vek-agent.skills-disabled", () => [], "disabled");
  const invocation = new DocumentFile<Record<string, Invocation>>("skills.json", "vek-agent.skills-invocation", () => ({}), "invocation");
  return {
    loadDisabled: () => disabled.load(),
    saveDisabled: (ids) => disabled.write(ids),
    loadInvocation: () => invocation.load(),
    saveInvocation: (map) => invocation.write(map),
  };
}

export function memorySwitchStore(): SkillSwitchStore {
  let disabled: string[] = [];
  let invocation: Record<string, Invocation> = {};
  return {
    loadDisabled: async () => [...disabled],
    saveDisabled: async (ids) => {
      disabled = [...ids];
    },
    loadInvocation: async () => ({ ...invocation }),
    saveInvocation: async (map) => {
      invocation = { ...map };
    },
  };
}

async function inBatches<T, R>(items: readonly T[], size: number, fn: (item: T) => Promise<R>): Promise<R[]> {
  const out: R[] = [];
  for (let i = 0; i < items.length; i += size) out.push(...(await Promise.all(items.slice(i, i + size).map(fn))));
  return out;
}

function summaryOf(text: string): string {
  const line = text.split("\n").find((l) => l.trim() !== "") ?? "";
  return [...line.trim()].slice(0, SUMMARY_CHARS).join("");
}

function freshRecord(id: string, fm: SkillFrontmatter, body: string): SkillRecord {
  return {
    id, frontmatter: fm, body, references: [], origin: "import", installedAt: Date.now(), enabled: true,
    manualOnly: !!fm.disableModelInvocation, dirPath: `~/.vek-agent/skills/${id}`, manualPath: `~/.vek-agent/skills/${id}/SKILL.md`,
  };
}

export class SkillsManager {
  readonly store: Store<ManagerState> = createStore<ManagerState>({ loaded: false, skills: [] });
  private loading: Promise<InstalledSkills> | null = null;
  private switches: { disabled: Set<string>; invocation: Record<string, Invocation> } | null = null;

  constructor(
    private calls: SkillStoreCalls,
    private switchStore: SkillSwitchStore,
    private onConfigChange: (message: string) => void = () => {},
  ) {}

  // Concurrent callers share one load.
  loadInstalledSkills(): Promise<InstalledSkills> {
    if (!this.loading) {
      this.loading = this.readAll().catch((err) => {
        this.loading = null;
        throw err;
      });
    }
    return this.loading;
  }

  reloadInstalledSkills(): Promise<InstalledSkills> {
    this.loading = null;
    return this.loadInstalledSkills();
  }

  installedSkillsSnapshot(): SkillRecord[] {
    return this.store.get().skills;
  }

  subscribeInstalledSkills(listener: (skills: SkillRecord[]) => void): () => void {
    return this.store.subscribe((s, prev) => {
      if (s.skills !== prev.skills) listener(s.skills);
    });
  }

  listEnabledPackages(): SkillRecord[] {
    return this.store.get().skills.filter((s) => s.enabled);
  }

  private async loadSwitches() {
    if (!this.switches) {
      const [disabled, invocation] = await Promise.all([this.switchStore.loadDisabled(), this.switchStore.loadInvocation()]);
      this.switches = { disabled: new Set(disabled), invocation: { ...invocation } };
    }
    return this.switches;
  }

  private async saveSwitches(): Promise<void> {
    const s = await this.loadSwitches();
    await this.switchStore.saveDisabled([...s.disabled].sort());
    await this.switchStore.saveInvocation(s.invocation);
  }

  private async readOne(id: string): Promise<SkillRecord | null> {
    try {
      const text = await this.calls.readFile(id, "SKILL.md");
      if (!text) return null;
      const parsed = parseSkillMd(text, id);
      const names = await this.calls.listReferences(id).catch(() => [] as string[]);
      const references = await inBatches(names, REFERENCE_PARALLEL, async (name) => {
        const body = (await this.calls.readFile(id, `references/${name}.md`).catch(() => null)) ?? "";
        return { name, summary: summaryOf(body), body };
      });
      const s = await this.loadSwitches();
      const inv = s.invocation[id];
      return {
        ...freshRecord(id, parsed.frontmatter, parsed.body),
        references,
        installedAt: 0,
        enabled: !s.disabled.has(id),
        manualOnly: inv ? inv === "manual" : !!parsed.frontmatter.disableModelInvocation,
      };
    } catch {
      // A skill that cannot be read or parsed is left out, not the whole list.
      return null;
    }
  }

  private async readAll(): Promise<InstalledSkills> {
    await this.loadSwitches();
    const ids = (await this.calls.listIds()).filter((id) => !isBundledSkillId(id) && !isRetiredSkillId(id));
    const records = await inBatches(ids, LOAD_PARALLEL, (id) => this.readOne(id));
    const skills = records.filter((r): r is SkillRecord => r !== null);
    this.store.set({ loaded: true, skills });
    return { schemaVersion: 1, skills };
  }

  private async enable(id: string): Promise<void> {
    const s = await this.loadSwitches();
    s.disabled.delete(id);
    await this.saveSwitches();
  }

  // Writes a skill from its SKILL.md text: "import" for text from outside, "create" and
  // "edit" for the editor.
  async installFromSkillMd(text: string, mode: "import" | "create" | "edit", fallbackName = ""): Promise<SkillRecord> {
    const parsed = parseSkillMd(text, fallbackName);
    const id = skillFolderName(parsed.id);
    if (!id) throw new SkillError("emptyId");
    if (isBundledSkillId(id)) throw new SkillError(mode === "import" ? "bundledName" : "bundledId", { id });
    if (isRetiredSkillId(id)) throw new SkillError(mode === "import" ? "removedName" : "removedId", { id });
    await this.calls.writeFile(id, "SKILL.md", writeSkillMd(parsed.frontmatter, parsed.body));
    await this.enable(id);
    await this.reloadInstalledSkills();
    let record = this.store.get().skills.find((s) => s.id === id);
    if (!record) {
      const added = freshRecord(id, parsed.frontmatter, parsed.body);
      this.store.set((s) => ({ skills: [...s.skills, added] }));
      record = added;
    }
    if (mode === "import") this.onConfigChange(`Skill "${id}" imported / overwritten`);
    return record;
  }

  async finishSkillInstall(id: string): Promise<SkillRecord> {
    await this.enable(id);
    await this.reloadInstalledSkills();
    const record = this.store.get().skills.find((s) => s.id === id);
    if (!record) throw new SkillError("notReadBack", { id, path: `~/.vek-agent/skills/${id}/SKILL.md` });
    this.onConfigChange(`Skill "${id}" imported / overwritten`);
    return record;
  }

  async uninstallSkill(id: string): Promise<void> {
    if (isBundledSkillId(id)) throw new SkillError("bundledUndeletable");
    await this.calls.trashDir(id);
    const s = await this.loadSwitches();
    s.disabled.delete(id);
    delete s.invocation[id];
    await this.saveSwitches();
    this.store.set((st) => ({ skills: st.skills.filter((k) => k.id !== id) }));
    this.onConfigChange(`Skill "${id}" deleted`);
  }

  async setSkillEnabled(id: string, enabled: boolean): Promise<void> {
    const s = await this.loadSwitches();
    if (enabled) s.disabled.delete(id);
    else s.disabled.add(id);
    await this.saveSwitches();
    this.store.set((st) => ({ skills: st.skills.map((k) => (k.id === id ? { ...k, enabled } : k)) }));
    this.onConfigChange(`Skill "${id}" ${enabled ? "enabled" : "disabled"}`);
  }

  async setSkillInvocation(id: string, value: Invocation): Promise<void> {
    const s = await this.loadSwitches();
    s.invocation[id] = value;
    await this.saveSwitches();
    this.store.set((st) => ({ skills: st.skills.map((k) => (k.id === id ? { ...k, manualOnly: value === "manual" } : k)) }));
    this.onConfigChange(`Skill "${id}" invocation set to ${value}`);
  }

  listSkillDirFiles(id: string): Promise<string[]> {
    return this.calls.listFiles(id);
  }

  readSkillManual(id: string): Promise<string | null> {
    return this.calls.readFile(id, "SKILL.md");
  }

  purgeTrash(): Promise<number> {
    return this.calls.purgeTrash(SKILL_TRASH_KEEP_DAYS);
  }

  // Skills found in a local folder or archive, ready to be offered for import.
  async discoverLocal(path: string): Promise<Discovery> {
    const entries = await this.calls.scanDir(path);
    const candidates = entries.map((e): SkillCandidate => {
      const folder = e.rel.split("/").pop() || e.dir.split("/").pop() || "";
      const base = { rel: e.rel, manual: e.manual, files: e.files, skipped: e.skipped, bytes: e.bytes, dir: e.dir };
      try {
        const p = parseSkillMd(e.manual, folder);
        const fm = p.frontmatter;
        return { ...base, id: p.id, title: fm.title ?? fm.name, description: fm.description, whenToUse: fm.whenToUse ?? "" };
      } catch (err) {
        const error = "the SKILL.md frontmatter could not be parsed: " + (err as Error).message;
        return { ...base, id: normalizeSkillId(folder), title: folder, description: "", whenToUse: "", error };
      }
    });
    const failed = candidates.filter((c) => c.error);
    let note: string | undefined;
    if (candidates.length === 0) note = "No directory containing a SKILL.md was found under this path";
    else if (failed.length === candidates.length) note = `Found ${candidates.length} SKILL.md file(s), but none could be read: ${failed[0]!.error}`;
    else if (failed.length) note = `${failed.length} skill(s) could not be read: ${failed[0]!.rel} — ${failed[0]!.error}`;
    return { candidates: candidates.filter((c) => !c.error), note };
  }

  // Copies a discovered local skill into the store under the chosen id (or its own).
  async installLocalCandidate(candidate: SkillCandidate, chosenId?: string): Promise<{ record: SkillRecord; result: SkillImportResult }> {
    const id = skillFolderName(normalizeSkillId(chosenId?.trim() ? chosenId : candidate.id));
    if (!id) throw new SkillError("emptyId");
    if (isBundledSkillId(id)) throw new SkillError("bundledId", { id });
    if (isRetiredSkillId(id)) throw new SkillError("removedId", { id });
    const result = await this.calls.importDir(candidate.dir, id);
    const record = await this.finishSkillInstall(id);
    return { record, result };
  }
}

let shared: SkillsManager | null = null;

function hostInvoke(): InvokeFn {
  return ((command: string, args?: Record<string, unknown>) => platform().native(command, args ?? {})) as InvokeFn;
}

export function skillsManager(): SkillsManager {
  if (!shared) shared = new SkillsManager(skillStoreCalls(hostInvoke()), fileSwitchStore());
  return shared;
}

// Replaces the shared manager (a remote forwarder, or a test's).
export function _setSkillsManager(manager: SkillsManager | null): void {
  shared = manager;
}
