// What a send hands on: the "/compact" command with its instructions, or the message text with
// the chosen entry's prefix; and the reverse, a prefix at the head of an injected text turned
// back into the chosen entry. Also the text appended through the insert channel.
import type { ManualEntry } from "./command_menu";

export type SendAction =
  | { kind: "none" }
  | { kind: "compact"; instructions?: string }
  | { kind: "message"; text: string };

const COMPACT = /^\/compact(?:\s+([\s\S]*))?$/i;

export function entryPrefix(entry: ManualEntry): string {
  if (entry.kind === "mcp") return `Use the MCP server "${entry.title}" to:`;
  return `Use the "${entry.title}" skill (skill id: ${entry.id}) to:`;
}

export function sendAction(text: string, entry: ManualEntry | null): SendAction {
  if (!text.trim() && !entry) return { kind: "none" };
  const compact = entry ? null : COMPACT.exec(text.trim());
  if (compact) {
    const instructions = (compact[1] ?? "").trim();
    return instructions ? { kind: "compact", instructions } : { kind: "compact" };
  }
  if (!entry) return { kind: "message", text };
  return { kind: "message", text: text.trim() ? `${entryPrefix(entry)}\n${text}` : entryPrefix(entry) };
}

const SKILL_PREFIX = /^Use the "([^"\n]*)" skill \(skill id: ([^)\n]+)\) to:(?:\n|$)/;
const MCP_PREFIX = /^Use the MCP server "([^"\n]*)" to:(?:\n|$)/;

// A text that starts with a known entry's prefix: that entry and the rest of the text.
export function splitEntryPrefix(text: string, entries: ManualEntry[]): { entry: ManualEntry | null; text: string } {
  const skill = SKILL_PREFIX.exec(text);
  if (skill) {
    const entry = entries.find((e) => e.kind !== "mcp" && e.id === skill[2]);
    if (entry) return { entry, text: text.slice(skill[0].length) };
  }
  const mcp = MCP_PREFIX.exec(text);
  if (mcp) {
    const entry = entries.find((e) => e.kind === "mcp" && e.title === mcp[1]);
    if (entry) return { entry, text: text.slice(mcp[0].length) };
  }
  return { entry: null, text };
}

// Text from the insert channel goes after one blank unless the input already ends with one.
export function appendInserted(current: string, inserted: string): string {
  if (!current || /\s$/.test(current)) return current + inserted;
  return `${current} ${inserted}`;
}

export interface ContextUsage {
  used: number;
  limit: number;
}

export type GaugeTone = "normal" | "warning" | "danger";

// The context gauge: hidden without a limit; warning from 80 %, danger from 95 %.
export function gaugeOf(usage: ContextUsage | undefined): { fraction: number; percent: number; tone: GaugeTone } | null {
  if (!usage || !(usage.limit > 0)) return null;
  const fraction = Math.min(1, Math.max(0, usage.used / usage.limit));
  const tone: GaugeTone = fraction >= 0.95 ? "danger" : fraction >= 0.8 ? "warning" : "normal";
  return { fraction, percent: Math.round(fraction * 100), tone };
}

// The "@" query at the caret: the nearest "@" at the start or after white space or an opening
// bracket, with no white space between it and the caret.
export function referenceQueryAt(text: string, caret: number): { start: number; query: string } | null {
  for (let i = caret - 1; i >= 0; i--) {
    const ch = text[i];
    if (/\s/.test(ch)) return null;
    if (ch !== "@") continue;
    const lead = i === 0 ? "" : text[i - 1];
    if (i === 0 || /\s/.test(lead) || "(（[【".includes(lead)) return { start: i, query: text.slice(i + 1, caret) };
  }
  return null;
}

// How the picker reads a query: browse a folder, or search the file index.
export function pickerMode(query: string, roots: string[]): "browse" | "search" {
  if (query.startsWith("/") && query.lastIndexOf("/") >= 0) return "browse";
  if (roots.length > 1) {
    if (query === "") return "browse";
    const slash = query.indexOf("/");
    if (slash > 0) {
      const rootName = query.slice(0, slash).toLowerCase();
      if (roots.some((r) => baseName(r).toLowerCase() === rootName)) return "browse";
    }
    return "search";
  }
  return query.includes("/") ? "browse" : "search";
}

function baseName(path: string): string {
  const parts = path.replace(/\/+$/, "").split("/");
  return parts[parts.length - 1];
}
