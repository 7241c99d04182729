// Where skill operations run: this computer's manager, or, in remote control, the paired
// computer through a forwarder. The forwarder sends each operation as a name and JSON
// arguments; the paired side answers with the value or the skill error's code and parameters,
// so messages stay in the controller's language.
import { createStore, type Store } from "../../stores/store";
import { SkillError, type SkillErrorCode } from "./errors";
import { skillsManager, type Discovery, type Invocation, type InstalledSkills, type ManagerState, type SkillCandidate, type SkillRecord, type SkillsManager } from "./manager";

export interface SkillsBackend {
  readonly store: Store<ManagerState>;
  loadInstalledSkills(): Promise<InstalledSkills>;
  reloadInstalledSkills(): Promise<InstalledSkills>;
  installFromSkillMd(text: string, mode: "import" | "create" | "edit", fallbackName?: string): Promise<SkillRecord>;
  uninstallSkill(id: string): Promise<void>;
  setSkillEnabled(id: string, enabled: boolean): Promise<void>;
  setSkillInvocation(id: string, value: Invocation): Promise<void>;
  discoverSkills(input: string, signal?: AbortSignal): Promise<Discovery>;
  installSkillCandidate(candidate: SkillCandidate, chosenId?: string, signal?: AbortSignal): Promise<{ record: SkillRecord; skipped: string[] }>;
}

export const SKILL_OPERATIONS = [
  "list", "installFromSkillMd", "uninstallSkill", "setSkillEnabled", "setSkillInvocation", "discoverSkills", "installSkillCandidate",
] as const;
export type SkillOperation = (typeof SKILL_OPERATIONS)[number];

export type SkillAnswer = { ok: unknown } | { error: { code?: SkillErrorCode; params?: Record<string, unknown>; message: string } };

// Carries one operation to the paired computer and brings its answer back.
export type SkillChannel = (op: SkillOperation, args: unknown[]) => Promise<SkillAnswer>;

// Candidates travel without their download plan; the serving side keeps that by folder.
function plain(candidate: SkillCandidate): SkillCandidate {
  const { remote: _remote, ...rest } = candidate;
  return rest;
}

export class SkillsForwarder implements SkillsBackend {
  readonly store: Store<ManagerState> = createStore<ManagerState>({ loaded: false, skills: [] });

  constructor(private channel: SkillChannel) {}

  private async call<T>(op: SkillOperation, ...args: unknown[]): Promise<T> {
    const answer = await this.channel(op, args);
    if ("error" in answer) {
      const e = answer.error;
      if (e.code) throw new SkillError(e.code, e.params ?? {});
      throw new Error(e.message);
    }
    return answer.ok as T;
  }

  async loadInstalledSkills(): Promise<InstalledSkills> {
    const list = await this.call<InstalledSkills>("list");
    this.store.set({ loaded: true, skills: list.skills });
    return list;
  }

  reloadInstalledSkills(): Promise<InstalledSkills> {
    return this.loadInstalledSkills();
  }

  private async thenReload<T>(work: Promise<T>): Promise<T> {
    const value = await work;
    await this.loadInstalledSkills();
    return value;
  }

  installFromSkillMd(text: string, mode: "import" | "create" | "edit", fallbackName = ""): Promise<SkillRecord> {
    return this.thenReload(this.call("installFromSkillMd", text, mode, fallbackName));
  }

  uninstallSkill(id: string): Promise<void> {
    return this.thenReload(this.call("uninstallSkill", id));
  }

  setSkillEnabled(id: string, enabled: boolean): Promise<void> {
    return this.thenReload(this.call("setSkillEnabled", id, enabled));
  }

  setSkillInvocation(id: string, value: Invocation): Promise<void> {
    return this.thenReload(this.call("setSkillInvocation", id, value));
  }

  discoverSkills(input: string): Promise<Discovery> {
    return this.call("discoverSkills", input);
  }

  installSkillCandidate(candidate: SkillCandidate, chosenId?: string): Promise<{ record: SkillRecord; skipped: string[] }> {
    return this.thenReload(this.call("installSkillCandidate", plain(candidate), chosenId ?? null));
  }
}

// The paired computer's side: runs each forwarded operation on its own manager.
export function serveSkillOperations(manager: SkillsManager): SkillChannel {
  const discovered = new Map<string, SkillCandidate>();
  const str = (v: unknown) => (typeof v === "string" ? v : "");
  const run = async (op: SkillOperation, args: unknown[]): Promise<unknown> => {
    switch (op) {
      case "list":
        return manager.reloadInstalledSkills();
      case "installFromSkillMd": {
        const mode = args[1] === "import" || args[1] === "edit" ? args[1] : "create";
        return manager.installFromSkillMd(str(args[0]), mode, str(args[2]));
      }
      case "uninstallSkill":
        return manager.uninstallSkill(str(args[0]));
      case "setSkillEnabled":
        return manager.setSkillEnabled(str(args[0]), args[1] === true);
      case "setSkillInvocation":
        return manager.setSkillInvocation(str(args[0]), args[1] === "manual" ? "manual" : "auto");
      case "discoverSkills": {
        const found = await manager.discoverSkills(str(args[0]));
        discovered.clear();
        for (const c of found.candidates) discovered.set(c.dir, c);
        return { ...found, candidates: found.candidates.map(plain) };
      }
      case "installSkillCandidate": {
        // Only a candidate this side discovered is installed: the controller names it by folder.
        const wanted = args[0] as { dir?: unknown } | null;
        const candidate = discovered.get(str(wanted?.dir));
        if (!candidate) throw new SkillError("notFound", { url: str(wanted?.dir) });
        const r = await manager.installSkillCandidate(candidate, typeof args[1] === "string" ? args[1] : undefined);
        return r;
      }
    }
  };
  return async (op, args) => {
    try {
      const ok = await run(op, args);
      return { ok: ok === undefined ? null : ok };
    } catch (err) {
      if (err instanceof SkillError) return { error: { code: err.code, params: err.params, message: err.message } };
      return { error: { message: err instanceof Error ? err.message : String(err) } };
    }
  };
}

let backend: SkillsBackend | null = null;

export function skillsBackend(): SkillsBackend {
  return backend ?? skillsManager();
}

// Remote control installs the forwarder here and removes it (null) when the pairing ends; the
// loaded list of the other side is dropped either way.
export function _setSkillsBackend(next: SkillsBackend | null): void {
  backend = next;
  skillsManager().store.set({ loaded: false, skills: [] });
  next?.store.set({ loaded: false, skills: [] });
}
