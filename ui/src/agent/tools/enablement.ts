// Which tool groups this machine can offer (availability) and which the user has switched on
// (enablement, kept as the sorted list of disabled groups in "tool-groups.json", in local
// storage outside the application shell, or on the paired desktop in remote control), and
// from both the tools usable this turn.
import { t } from "../../i18n";
import { platform } from "../../platform/adapter";
import { capabilities, currentFormFactor } from "../../platform/capabilities";
import type { KvDocumentHandle, PlatformAdapter } from "../../platform/types";
import { isBaseGroup, toolGroup, type ServerSwitches, type ToolGroup } from "./groups";
import { sortByRegistry, TOOL_DEFINITIONS } from "./registry";

export const TOOL_GROUPS_FILE = "tool-groups.json";
export const DISABLED_KEY = "disabled";
export const LOCAL_DISABLED_KEY = "vek-agent.tool-groups-disabled";

// The machine the tools would run on.
export interface PlatformContext {
  phone: boolean;
  // The application shell's web-view host is present.
  host: boolean;
  // A plain web page outside the shell: capability flags there are only defaults.
  plainWeb: boolean;
  capabilities: Readonly<Record<string, unknown>>;
  server: ServerSwitches;
}

// The context of this page: the shell's host or a plain web page, its form factor and facts.
export function currentPlatformContext(server: ServerSwitches = {}): PlatformContext {
  const native = platform().kind === "native";
  return {
    phone: currentFormFactor() === "phone",
    host: native,
    plainWeb: !native,
    capabilities: { ...capabilities() },
    server,
  };
}

export function groupAvailable(group: ToolGroup, ctx: PlatformContext): boolean {
  if (group.serverSwitch && !group.serverSwitch(ctx.server)) return false;
  if (group.needsDesktopExec && ctx.phone) return false;
  // Running processes on this machine needs the shell around the page.
  if (group.needsDesktopExec && !ctx.host) return false;
  if (!ctx.plainWeb && group.requiresCapabilities.some((flag) => ctx.capabilities[flag] === false)) return false;
  return true;
}

// Where the disabled list lives.
export interface DisabledListSource {
  read(): Promise<string[]>;
  write(list: readonly string[]): Promise<void>;
}

function stringsOf(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

// The key-value document "tool-groups.json" of the application shell.
export function kvDisabledSource(adapter: Pick<PlatformAdapter, "kv"> = platform()): DisabledListSource {
  let doc: Promise<KvDocumentHandle> | null = null;
  const open = () => {
    if (!doc) doc = adapter.kv.load(TOOL_GROUPS_FILE, { autoSave: false });
    return doc;
  };
  return {
    read: async () => stringsOf(await (await open()).get(DISABLED_KEY)),
    write: async (list) => {
      const d = await open();
      await d.set(DISABLED_KEY, [...list]);
      await d.save();
    },
  };
}

export function localDisabledSource(storage: Pick<Storage, "getItem" | "setItem"> | null = typeof localStorage === "undefined" ? null : localStorage): DisabledListSource {
  return {
    read: async () => {
      const raw = storage?.getItem(LOCAL_DISABLED_KEY);
      if (!raw) return [];
      try {
        return stringsOf(JSON.parse(raw));
      } catch {
        return [];
      }
    },
    write: async (list) => {
      storage?.setItem(LOCAL_DISABLED_KEY, JSON.stringify(list));
    },
  };
}

function defaultSource(): DisabledListSource {
  return platform().kind === "native" ? kvDisabledSource() : localDisabledSource();
}

const normalise = (list: readonly string[]) => [...new Set(list.filter((id) => !isBaseGroup(id)))].sort();

export class ToolGroupSwitches {
  private disabled: string[] = [];
  private loaded: Promise<void> | null = null;
  private remote: DisabledListSource | null = null;
  private localCache: DisabledListSource | null = null;
  private chain: Promise<void> = Promise.resolve();
  private readonly listeners = new Set<(disabled: readonly string[]) => void>();

  constructor(private local: () => DisabledListSource = defaultSource) {}

  private source(): DisabledListSource {
    return this.remote ?? this.localSource();
  }

  private localSource(): DisabledListSource {
    if (!this.localCache) this.localCache = this.local();
    return this.localCache;
  }

  // Remote control reads and sets the list of the paired desktop; null returns to this device.
  installProvider(provider: DisabledListSource | null): Promise<void> {
    this.remote = provider;
    this.loaded = null;
    return this.load();
  }

  load(): Promise<void> {
    if (!this.loaded) {
      this.loaded = this.source()
        .read()
        .then((list) => this.replace(normalise(list)))
        .catch((err) => console.warn("[tools] tool-group switches unreadable; every group is on", err));
    }
    return this.loaded;
  }

  disabledGroups(): readonly string[] {
    return this.disabled;
  }

  isEnabled(id: string): boolean {
    if (isBaseGroup(id)) return true;
    return !!toolGroup(id) && !this.disabled.includes(id);
  }

  // Switches one group; base groups cannot be switched off. Writes happen one after another
  // and a failed write leaves the list as it was.
  setEnabled(id: string, enabled: boolean): Promise<void> {
    const group = toolGroup(id);
    if (!group) return Promise.reject(new Error(`unknown tool group: ${id}`));
    if (group.category === "base") {
      return enabled ? Promise.resolve() : Promise.reject(new Error(t("runtime:toolGroups.baseRequired")));
    }
    const run = async () => {
      await this.load();
      const next = normalise(enabled ? this.disabled.filter((g) => g !== id) : [...this.disabled, id]);
      if (next.join("\n") === this.disabled.join("\n")) return;
      await this.source().write(next);
      this.replace(next);
    };
    const done = this.chain.then(run);
    this.chain = done.catch(() => undefined);
    return done;
  }

  subscribe(listener: (disabled: readonly string[]) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private replace(next: string[]): void {
    this.disabled = next;
    for (const l of [...this.listeners]) l(next);
  }
}

export const toolGroupSwitches = new ToolGroupSwitches();

export interface UsableToolsOptions {
  // The groups an agent preset carries; absent means every group.
  agentGroups?: readonly string[];
}

// Registry tools whose group is available here and switched on, in registry order.
export function locallyUsableTools(
  ctx: PlatformContext,
  switches: Pick<ToolGroupSwitches, "isEnabled">,
  options: UsableToolsOptions = {},
): string[] {
  const names: string[] = [];
  for (const d of TOOL_DEFINITIONS) {
    const group = toolGroup(d.group);
    if (!group || !groupAvailable(group, ctx) || !switches.isEnabled(group.id)) continue;
    if (options.agentGroups && !options.agentGroups.includes(group.id)) continue;
    if (ctx.phone && d.needsDesktopExec) continue;
    names.push(d.name);
  }
  return sortByRegistry(names);
}
