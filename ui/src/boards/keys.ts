// Where a board lives and what names it: the normalised workspace directory, the board folder
// under it, and the key that identifies the board everywhere (runs, trust, preferences, tray).
// Also the matcher of an action's key chord.

export const BOARDS_FOLDER = ".vek-agent/skills";

export function normaliseRoot(root: string): string {
  const slashed = root.replace(/\\/g, "/");
  const trimmed = slashed.replace(/\/+$/, "");
  return trimmed === "" && slashed.startsWith("/") ? "/" : trimmed;
}

export function boardDirectory(root: string, id: string): string {
  const base = normaliseRoot(root);
  return `${base === "/" ? "" : base}/${BOARDS_FOLDER}/${id}`;
}

export function boardKey(workspaceId: string, root: string, id: string): string {
  return `${workspaceId}::${normaliseRoot(root)}::${id}`;
}

// Folders that count as boards: not hidden.
export function isBoardFolderName(name: string): boolean {
  return name !== "" && !name.startsWith(".");
}

export interface ChordEvent {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const MODIFIERS: Record<string, "ctrl" | "meta" | "alt" | "shift" | "mod"> = {
  mod: "mod",
  cmd: "meta",
  meta: "meta",
  ctrl: "ctrl",
  control: "ctrl",
  alt: "alt",
  option: "alt",
  shift: "shift",
};

// A chord ("mod+shift+r") against a key event: every modifier state must match exactly; "mod"
// is the command key on macOS and control elsewhere; an unknown modifier never matches.
export function chordMatches(chord: string, e: ChordEvent, mac = false): boolean {
  const parts = chord.toLowerCase().split("+").map((p) => p.trim());
  const key = parts.pop();
  if (!key) return false;
  const want = { ctrl: false, meta: false, alt: false, shift: false };
  for (const word of parts) {
    const m = MODIFIERS[word];
    if (!m) return false;
    if (m === "mod") want[mac ? "meta" : "ctrl"] = true;
    else want[m] = true;
  }
  if (want.ctrl !== e.ctrlKey || want.meta !== e.metaKey || want.alt !== e.altKey || want.shift !== e.shiftKey) return false;
  return e.key.toLowerCase() === key;
}
