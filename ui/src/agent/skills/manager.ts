// The skills manager: the list of installed skills (the built-in catalogue, then the skills
// folder, which is the source of truth), their on/off and manual-only switches kept in
// "skills.json", writing the built-in skills out, writing a skill from its SKILL.md text,
// moving a skill to the trash, and importing from a local folder or archive through the
// native scan and import.
import { hooksEngine } from "../hooks/shared";
import { platform } from "../../platform/adapter";
import type { InvokeFn } from "../../platform/types";
import { DocumentFile } from "../../stores/document_file";
import { createStore, type Store } from "../../stores/store";
import {
  BUNDLED_SKILLS, bundledFrontmatter, bundledSkill, isBundledSkillId, isRetiredSkillId, renderBundledBody,
  renderBundledReference, renderBundledSkillMd, RETIRED_SKILL_IDS, type BundledSkill,
} from "./catalogue";
import { SkillError } from "./errors";
import { DEFAULT_HOSTS, discoverRemote, isStagingSkillId, nativeFetchBytes, writeRemoteCandidate, type CandidateFacts, type FetchBytes, type RemoteCandidate, type RemoteHosts } from "./import_remote";
import { installableSource, parseSkillSource } from "./import_source";
import { checkSkillFiles, type SkillExtraFile } from "./skill_files";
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

export interface SkillCandidate extends CandidateFacts {
  // The local folder to copy, or the remote files to download.
  dir: string;
  remote?: RemoteCandidate;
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

function freshRecord(id: string, fm: SkillFrontmatter, body: string, root = "~/.vek-agent/skills"): SkillRecord {
  return {
    id, frontmatter: fm, body, references: [], origin: "import", installedAt: Date.now(), enabled: true,
    manualOnly: !!fm.disableModelInvocation, dirPath: `~/.vek-agent/skills/${id}`, manualPath: `${root}/${id}/SKILL.md`,
  };
}

export class SkillsManager {
  readonly store: Store<ManagerState> = createStore<ManagerState>({ loaded: false, skills: [] });
  private loading: Promise<InstalledSkills> | null = null;
  private switches: { disabled: Set<string>; invocation: Record<string, Invocation> } | null = null;
  private root = "~/.vek-agent/skills";

  constructor(
    private calls: SkillStoreCalls,
    private switchStore: SkillSwitchStore,
    private onConfigChange: (message: string) => void = () => {},
    private remote: { fetch: FetchBytes; hosts: RemoteHosts } | null = null,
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
      return this.withSwitches({ ...freshRecord(id, parsed.frontmatter, parsed.body, this.root), references, installedAt: 0 });
    } catch {
      // A skill that cannot be read or parsed is left out, not the whole list.
      return null;
    }
  }

  private withSwitches(record: SkillRecord): SkillRecord {
    const s = this.switches!;
    const inv = s.invocation[record.id];
    return {
      ...record,
      enabled: !s.disabled.has(record.id),
      manualOnly: inv ? inv === "manual" : !!record.frontmatter.disableModelInvocation,
    };
  }

  private bundledRecord(skill: BundledSkill): SkillRecord {
    const references = skill.references.map((name) => {
      const body = renderBundledReference(skill.id, name) ?? "";
      return { name, summary: summaryOf(body), body };
    });
    const record = freshRecord(skill.id, bundledFrontmatter(skill), renderBundledBody(skill), this.root);
    return this.withSwitches({ ...record, origin: "bundled", references, installedAt: 0 });
  }

  private async readAll(): Promise<InstalledSkills> {
    await this.loadSwitches();
    this.root = await this.calls.ensureRoot().catch(() => this.root);
    const ids = (await this.calls.listIds()).filter((id) => !isBundledSkillId(id) && !isRetiredSkillId(id) && !isStagingSkillId(id));
    const records = await inBatches(ids, LOAD_PARALLEL, (id) => this.readOne(id));
    const skills = [...BUNDLED_SKILLS.map((b) => this.bundledRecord(b)), ...records.filter((r): r is SkillRecord => r !== null)];
    this.store.set({ loaded: true, skills });
    return { schemaVersion: 1, skills };
  }

  private async enable(id: string): Promise<void> {
    const s = await this.loadSwitches();
    s.disabled.delete(id);
    await this.saveSwitches();
  }

  // Writes a built-in skill's files where they differ from what is on disk; a failed write
  // leaves that file as it was.
  async installBundledSkill(id: string, enable: boolean): Promise<void> {
    const skill = bundledSkill(id);
    if (!skill) throw new SkillError("unknownBundled", { id });
    const files: [string, string][] = [["SKILL.md", renderBundledSkillMd(id)!]];
    for (const name of skill.references) files.push([`references/${name}.md`, renderBundledReference(id, name)!]);
    await Promise.all(
      files.map(async ([filename, content]) => {
        try {
          if ((await this.calls.readFile(id, filename)) !== content) await this.calls.writeFile(id, filename, content);
        } catch {
          // The list is built from the catalogue, not from these files.
        }
      }),
    );
    if (enable) {
      await this.enable(id);
      this.store.set((st) => ({ skills: st.skills.map((k) => (k.id === id ? { ...k, enabled: true } : k)) }));
      this.onConfigChange(`Skill "${id}" enabled`);
    }
  }

  // At start-up: the built-in skills on disk (their switches untouched), retired ones gone,
  // and the trash purged of old entries.
  async ensureDefaultSkills(): Promise<void> {
    for (const skill of BUNDLED_SKILLS) await this.installBundledSkill(skill.id, false);
    const s = await this.loadSwitches();
    let changed = false;
    for (const id of RETIRED_SKILL_IDS) {
      await this.calls.removeDir(id).catch(() => undefined);
      changed = s.disabled.delete(id) || changed;
    }
    if (changed) await this.saveSwitches();
    // Staging folders of imports that never finished (the application stopped mid-download).
    for (const id of (await this.calls.listIds().catch(() => [] as string[])).filter(isStagingSkillId)) {
      await this.calls.removeDir(id).catch(() => undefined);
    }
    await this.purgeTrash().catch(() => 0);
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

  // Writes the files shipped with a skill after checking them as a whole; answers the files
  // that could not be written.
  async writeSkillExtraFiles(id: string, files: readonly SkillExtraFile[]): Promise<{ path: string; message: string }[]> {
    const problem = checkSkillFiles(files);
    if (problem) return [{ path: "", message: problem }];
    const failures: { path: string; message: string }[] = [];
    for (const f of files) {
      await this.calls.writeFile(id, f.path, f.content).catch((err: unknown) => {
        failures.push({ path: f.path, message: err instanceof Error ? err.message : String(err) });
      });
    }
    return failures;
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

  // The skills a typed source holds: a local folder or archive through the native scan,
  // GitHub, npm and SKILL.md addresses through the web fetch. Other kinds are refused with the
  // text the screen hands to the agent instead.
  async discoverSkills(input: string, signal?: AbortSignal): Promise<Discovery> {
    const src = parseSkillSource(input);
    if (!installableSource(src)) throw new SkillError("unsupportedSource", { kind: src.kind, source: input.trim() });
    if (src.kind === "local") return this.discoverLocal(src.path);
    if (!this.remote) throw new SkillError("unreachable", { reason: "no web access here", url: input.trim() });
    const found = await discoverRemote({ ...this.remote, signal }, src);
    return {
      note: found.note,
      candidates: found.candidates.map((c) => ({
        id: c.id, title: c.title, description: c.description, whenToUse: c.whenToUse, rel: c.rel, manual: c.manual,
        files: c.files, skipped: c.skipped, bytes: c.bytes, dir: `${c.tree.label}/${c.rel}`, remote: c,
      })),
    };
  }

  private importId(candidate: SkillCandidate, chosenId?: string): string {
    const id = skillFolderName(normalizeSkillId(chosenId?.trim() ? chosenId : candidate.id));
    if (!id) throw new SkillError("emptyId");
    if (isBundledSkillId(id)) throw new SkillError("bundledId", { id });
    if (isRetiredSkillId(id)) throw new SkillError("removedId", { id });
    return id;
  }

  // Puts a discovered skill into the store under the chosen id (or its own): a local folder
  // is copied by the native import, remote files are downloaded and written one by one.
  async installSkillCandidate(candidate: SkillCandidate, chosenId?: string, signal?: AbortSignal): Promise<{ record: SkillRecord; skipped: string[] }> {
    if (!candidate.remote) {
      const { record, result } = await this.installLocalCandidate(candidate, chosenId);
      return { record, skipped: result.skipped };
    }
    const id = this.importId(candidate, chosenId);
    if (!this.remote) throw new SkillError("unreachable", { reason: "no web access here", url: candidate.dir });
    const skipped = await writeRemoteCandidate({ ...this.remote, signal }, this.calls, candidate.remote, id);
    const record = await this.finishSkillInstall(id);
    return { record, skipped };
  }

  // Copies a discovered local skill into the store under the chosen id (or its own).
  async installLocalCandidate(candidate: SkillCandidate, chosenId?: string): Promise<{ record: SkillRecord; result: SkillImportResult }> {
    const id = this.importId(candidate, chosenId);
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
  if (!shared) {
    const invoke = hostInvoke();
    const configChange = (message: string) => void hooksEngine().emitConfigChange("skills", message);
    shared = new SkillsManager(skillStoreCalls(invoke), fileSwitchStore(), configChange, { fetch: nativeFetchBytes(invoke), hosts: DEFAULT_HOSTS });
  }
  return shared;
}

// Replaces the shared manager (a remote forwarder, or a test's).
export function _setSkillsManager(manager: SkillsManager | null): void {
  shared = manager;
}
