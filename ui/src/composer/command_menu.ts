// The "/" command menu: when it opens, which entries match the query and in which order, and
// the groups and category tabs. Entries are the built-in commands, the workspace's board
// actions and the manual entries (skill playbooks and MCP servers invoked by name).
export interface ManualEntry {
  id: string;
  title: string;
  description?: string;
  kind?: "skill" | "mcp";
  fromProject?: boolean;
  manualOnly?: boolean;
}

export type MenuGroup = "commands" | "skills" | "mcp";

export interface MenuEntry {
  id: string;
  title: string;
  description: string;
  group: MenuGroup;
  manual?: ManualEntry;
}

export const COMPACT_COMMAND = "compact";
const MENU_TRIGGER = /^\/([A-Za-z0-9-]*)$/;
export const GROUP_ORDER: MenuGroup[] = ["commands", "skills", "mcp"];

// The query when the whole input is "/" and letters, digits or "-"; else null.
export function menuQuery(text: string): string | null {
  const m = MENU_TRIGGER.exec(text);
  return m ? m[1].toLowerCase() : null;
}

// Lower is better; null excludes the entry.
export function menuScore(entry: Pick<MenuEntry, "id" | "title" | "description">, query: string): number | null {
  if (!query) return 0;
  const id = entry.id.toLowerCase();
  const title = entry.title.toLowerCase();
  if (id === query) return 0;
  if (id.startsWith(query)) return 1;
  if (id.split("-").some((part) => part.startsWith(query))) return 2;
  if (title.startsWith(query)) return 3;
  if (id.includes(query) || title.includes(query)) return 4;
  if (entry.description.toLowerCase().includes(query)) return 5;
  return null;
}

export function manualMenuEntry(m: ManualEntry): MenuEntry {
  return { id: m.id, title: m.title, description: m.description ?? "", group: m.kind === "mcp" ? "mcp" : "skills", manual: m };
}

// Matching entries grouped in the fixed group order; within a group by score, then list order.
export function rankMenu(entries: MenuEntry[], query: string): MenuEntry[] {
  const scored = entries
    .map((entry, order) => ({ entry, order, score: menuScore(entry, query) }))
    .filter((s): s is { entry: MenuEntry; order: number; score: number } => s.score !== null);
  scored.sort(
    (a, b) => GROUP_ORDER.indexOf(a.entry.group) - GROUP_ORDER.indexOf(b.entry.group) || a.score - b.score || a.order - b.order,
  );
  return scored.map((s) => s.entry);
}

// "all" and the non-empty groups, only when more than one group is non-empty.
export function menuTabs(ranked: MenuEntry[]): Array<"all" | MenuGroup> {
  const groups = GROUP_ORDER.filter((g) => ranked.some((e) => e.group === g));
  return groups.length > 1 ? ["all", ...groups] : [];
}

// The next selection, wrapping around.
export function moveSelection(index: number, delta: number, count: number): number {
  if (count <= 0) return 0;
  return (((index + delta) % count) + count) % count;
}
