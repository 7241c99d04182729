// The settings directory: every section with its group, which sections a device lists (this
// device or, in remote mode, the controlled computer), which carry an attention mark, and
// which section an address opens.
export const SECTION_IDS = [
  "device", "account", "connections", "workspaces", "appearance", "chat", "notifications", "system", "runtime",
  "models", "gateways", "usage", "share", "import", "lsp", "network", "about",
] as const;
export type SectionId = (typeof SECTION_IDS)[number];

export const GROUPS = ["account", "preferences", "agent", "data"] as const;
export type GroupId = (typeof GROUPS)[number];

export const SECTION_GROUP: Record<SectionId, GroupId> = {
  device: "account", account: "account", connections: "account", workspaces: "account",
  appearance: "preferences", chat: "preferences", notifications: "preferences", system: "preferences",
  runtime: "agent", models: "agent", gateways: "agent",
  usage: "account", share: "account",
  import: "data", lsp: "data", network: "data", about: "data",
};

export type Scope = "local" | "remote";

export interface DirectoryFacts {
  phone: boolean;
  gatewaysPossible: boolean;
  // Remote mode: this device controls another computer.
  remote: { executorSettings: boolean } | null;
}

const PHONE_HIDDEN: SectionId[] = ["import", "lsp", "system", "connections"];
const REMOTE_WITH_SETTINGS: SectionId[] = ["device", "workspaces", "models", "gateways", "chat", "runtime", "lsp", "network"];
const REMOTE_WITHOUT_SETTINGS: SectionId[] = ["device", "workspaces"];
const LOCAL_HIDDEN_IN_REMOTE: SectionId[] = ["workspaces", "lsp", "gateways"];
// Tabs that concern the controlled computer: opening one of them selects the remote scope.
const REMOTE_TABS: SectionId[] = ["device", "workspaces", "lsp", "gateways"];

export function isSectionId(v: unknown): v is SectionId {
  return (SECTION_IDS as readonly unknown[]).includes(v);
}

// The sections listed in one scope, in directory order.
export function listedSections(facts: DirectoryFacts, scope: Scope): SectionId[] {
  if (facts.remote && scope === "remote") {
    const allowed = facts.remote.executorSettings ? REMOTE_WITH_SETTINGS : REMOTE_WITHOUT_SETTINGS;
    return SECTION_IDS.filter((id) => allowed.includes(id));
  }
  return SECTION_IDS.filter((id) => {
    if (id === "device") return false;
    if (facts.phone && PHONE_HIDDEN.includes(id)) return false;
    if (id === "gateways" && !facts.gatewaysPossible) return false;
    if (facts.remote && LOCAL_HIDDEN_IN_REMOTE.includes(id)) return false;
    return true;
  });
}

// The scope an address asks for: only in remote mode, from `scope`, else from the tab.
export function scopeOf(facts: DirectoryFacts, search: { tab?: string; scope?: string }): Scope {
  if (!facts.remote) return "local";
  if (search.scope === "remote" || search.scope === "local") return search.scope;
  return isSectionId(search.tab) && REMOTE_TABS.includes(search.tab) ? "remote" : "local";
}

// The open section: the tab when it is listed; otherwise the first listed one (a wide window
// always shows a section) or, on a phone, none (the directory itself).
export function openSection(listed: SectionId[], tab: string | undefined, phone: boolean): SectionId | null {
  if (isSectionId(tab) && listed.includes(tab)) return tab;
  return phone ? null : (listed[0] ?? null);
}

export interface MarkFacts {
  feedbackUnread: boolean;
  updateOffered: boolean;
  shareUnseen: boolean;
}

export function markedSections(m: MarkFacts): SectionId[] {
  const out: SectionId[] = [];
  if (m.shareUnseen) out.push("share");
  if (m.feedbackUnread || m.updateOffered) out.push("about");
  return out;
}

// The listed sections by group, in the phone directory's group order.
export function groupedSections(listed: SectionId[]): Array<{ group: GroupId; sections: SectionId[] }> {
  return GROUPS.map((group) => ({ group, sections: listed.filter((id) => SECTION_GROUP[id] === group) })).filter(
    (g) => g.sections.length > 0,
  );
}
