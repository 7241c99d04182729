// Shared reading rules of the session parsers: times, injected context blocks, content texts
// and the default title.

const SECONDS_LIMIT = 1e11;
const TITLE_MAX = 40;
export const DEFAULT_TITLE = "Imported conversation";

export type Json = Record<string, unknown>;

export function isObject(v: unknown): v is Json {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function str(v: unknown): string | undefined {
  return typeof v === "string" && v.length > 0 ? v : undefined;
}

// Numbers below 10^11 are seconds; strings are dates.
export function toMillis(v: unknown): number | undefined {
  if (typeof v === "number" && Number.isFinite(v)) return v < SECONDS_LIMIT ? Math.round(v * 1000) : Math.round(v);
  if (typeof v === "string" && v.trim()) {
    const asNumber = Number(v);
    if (Number.isFinite(asNumber)) return toMillis(asNumber);
    const parsed = Date.parse(v);
    return Number.isFinite(parsed) ? parsed : undefined;
  }
  return undefined;
}

// A user text made only of one XML-like element whose tag has "_" or "-" is context the
// other client injected, not something the user typed.
const INJECTED_BLOCK = /^<([A-Za-z][\w.-]*)(\s[^>]*)?>[\s\S]*<\/\1>$/;
export function isInjectedBlock(text: string): boolean {
  const m = INJECTED_BLOCK.exec(text.trim());
  return !!m && /[_-]/.test(m[1]!);
}

export function contentText(v: unknown): string {
  if (typeof v === "string") return v;
  if (Array.isArray(v)) {
    return v
      .map((p) => (typeof p === "string" ? p : isObject(p) ? (str(p.text) ?? str(p.thinking) ?? "") : ""))
      .filter((s) => s.length > 0)
      .join("\n");
  }
  if (isObject(v) && typeof v.text === "string") return v.text;
  return "";
}

export function defaultTitle(firstPrompt: string | undefined): string {
  const plain = (firstPrompt ?? "").replace(/```[\s\S]*?(```|$)/g, " ").replace(/\s+/g, " ").trim();
  if (!plain) return DEFAULT_TITLE;
  const chars = Array.from(plain);
  return chars.length > TITLE_MAX ? chars.slice(0, TITLE_MAX).join("") + "…" : plain;
}

// What stands for a prompt that was only pictures.
export function imagePlaceholder(count: number): string {
  if (count <= 0) return "";
  return count === 1 ? "[Image]" : `[${count} images]`;
}

export function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

// Distinct notes in the order first met.
export class Notes {
  private readonly seen = new Set<string>();
  add(text: string): void {
    this.seen.add(text);
  }
  list(): string[] {
    return [...this.seen];
  }
}

// One JSON Lines text as objects; lines that do not parse are reported through `bad`.
export function jsonLines(text: string, bad: () => void): Json[] {
  const out: Json[] = [];
  for (const line of text.split("\n")) {
    const trimmed = line.trim();
    if (!trimmed) continue;
    try {
      const value: unknown = JSON.parse(trimmed);
      if (isObject(value)) out.push(value);
      else bad();
    } catch {
      bad();
    }
  }
  return out;
}

export function argsObject(v: unknown): Record<string, unknown> {
  if (isObject(v)) return v;
  if (typeof v === "string") {
    try {
      const parsed: unknown = JSON.parse(v);
      if (isObject(parsed)) return parsed;
    } catch {
      // a plain string argument is kept as the tool's input below
    }
    return { input: v };
  }
  return {};
}
