// The picker's tabs and lists: recent, favourites, recommended and all; the stored lists keep
// only names present in the scope; lists show 60 entries and 60 more near the end.
export const PICKER_TABS = ["recent", "favorite", "suggest", "all"] as const;
export type PickerTab = (typeof PICKER_TABS)[number];
export const LIST_PAGE = 60;
export const LOAD_MORE_WITHIN_PX = 80;

export function initialTab(recent: readonly string[] | undefined): PickerTab {
  return recent && recent.length > 0 ? "recent" : "all";
}

export function stepTab(tab: PickerTab, delta: number): PickerTab {
  const i = PICKER_TABS.indexOf(tab);
  return PICKER_TABS[(i + delta + PICKER_TABS.length) % PICKER_TABS.length];
}

export function clampIndex(index: number, count: number): number {
  return Math.max(0, Math.min(count - 1, index));
}

// The stored names that exist in the scope, in the stored order.
export function storedInScope<T extends { model: string }>(names: readonly string[] | undefined, entries: readonly T[]): T[] {
  const byName = new Map(entries.map((e) => [e.model, e]));
  return (names ?? []).flatMap((n) => (byName.has(n) ? [byName.get(n)!] : []));
}

export function toggled(list: readonly string[] | undefined, model: string): string[] {
  const current = list ?? [];
  return current.includes(model) ? current.filter((m) => m !== model) : [...current, model];
}
