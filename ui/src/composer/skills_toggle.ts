// The automatic skills' switch per user: no list means all are on; switching one off stores the
// list of the others; a list that again holds every skill goes back to "all".
export function skillEnabled(enabled: readonly string[] | null, id: string): boolean {
  return enabled === null || enabled.includes(id);
}

export function toggleSkill(enabled: readonly string[] | null, all: readonly string[], id: string): string[] | null {
  const current = enabled === null ? [...all] : enabled.filter((s) => all.includes(s));
  const next = current.includes(id) ? current.filter((s) => s !== id) : [...current, id];
  return all.every((s) => next.includes(s)) ? null : next;
}

export function skillsOff(enabled: readonly string[] | null, all: readonly string[]): number {
  return enabled === null ? 0 : all.filter((s) => !enabled.includes(s)).length;
}
