// What a board can execute, as canonical text: its sources, its actions and the hashes of the
// scripts in its folder. The user's approval is tied to this surface's fingerprint; a later
// surface is compared item by item, and any changed file withdraws approval from everything.
import type { BoardAction, BoardManifest, DataSource } from "./manifest";
import { BOARD_FILE, SKILL_FILE } from "./manifest";

export const HASHED_FILE_MAX_BYTES = 524288;

export interface BoardSurface {
  data: Record<string, string>;
  actions: Record<string, string>;
  files: Record<string, string>;
}

export type SurfaceKind = "data" | "action" | "file";
export interface SurfaceChange {
  kind: SurfaceKind;
  id: string;
  change: "added" | "changed" | "removed";
}

function sorted(value: unknown): unknown {
  if (Array.isArray(value)) return value.map((v) => (v === undefined ? null : sorted(v)));
  if (value === null || typeof value !== "object") return value;
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(value).sort()) {
    const v = (value as Record<string, unknown>)[key];
    if (v !== undefined) out[key] = sorted(v);
  }
  return out;
}

// JSON with object keys sorted and undefined members dropped; "null" for nothing.
export function canonicalText(value: unknown): string {
  return value === undefined ? "null" : JSON.stringify(sorted(value));
}

function sourceText(s: DataSource): string {
  return canonicalText({ command: s.command, file: s.file, builtin: s.builtin, refresh: s.refresh, everyMs: s.everyMs, timeoutMs: s.timeoutMs, alert: s.alert });
}

function actionText(a: BoardAction): string {
  return canonicalText({
    kind: a.kind,
    command: a.command,
    cwd: a.cwd,
    url: a.url,
    prompt: a.prompt,
    session: a.kind === "prompt" ? a.session : undefined,
    params: a.params.map((p) => ({ id: p.id, type: p.type, options: p.options, optionsFrom: p.optionsFrom })),
    confirm: a.confirm,
    danger: a.danger,
    timeoutMs: a.timeoutMs,
    schedule: a.schedule,
  });
}

// Files of the folder whose content can change what runs: not the declaration, the skill text,
// tiles or references.
export function isSurfaceFile(path: string): boolean {
  return path !== BOARD_FILE && path !== SKILL_FILE && !path.startsWith("tiles/") && !path.startsWith("references/");
}

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// One folder file as the surface describes it: its text's hash, or its size when it is large or
// cannot be read.
export interface FolderFile {
  path: string;
  size: number;
  // The text, when it was read (files up to 512 KiB).
  text?: string;
}

export async function fileEntry(file: FolderFile): Promise<string> {
  if (file.size > HASHED_FILE_MAX_BYTES || file.text === undefined) return `size:${file.size}`;
  return sha256Hex(file.text);
}

export async function boardSurface(manifest: BoardManifest, files: readonly FolderFile[]): Promise<BoardSurface> {
  const surface: BoardSurface = { data: {}, actions: {}, files: {} };
  for (const [id, s] of Object.entries(manifest.data)) surface.data[id] = sourceText(s);
  for (const a of manifest.actions) surface.actions[a.id] = actionText(a);
  for (const f of files) if (isSurfaceFile(f.path)) surface.files[f.path] = await fileEntry(f);
  return surface;
}

export function surfaceFingerprint(surface: BoardSurface): Promise<string> {
  return sha256Hex(canonicalText(surface));
}

const KIND_KEYS: ReadonlyArray<[SurfaceKind, keyof BoardSurface]> = [
  ["data", "data"],
  ["action", "actions"],
  ["file", "files"],
];

export function diffSurfaces(approved: BoardSurface, now: BoardSurface): SurfaceChange[] {
  const out: SurfaceChange[] = [];
  for (const [kind, key] of KIND_KEYS) {
    const before = approved[key];
    const after = now[key];
    for (const id of Object.keys(after)) {
      if (!(id in before)) out.push({ kind, id, change: "added" });
      else if (before[id] !== after[id]) out.push({ kind, id, change: "changed" });
    }
    for (const id of Object.keys(before)) if (!(id in after)) out.push({ kind, id, change: "removed" });
  }
  return out;
}

function sameFiles(a: BoardSurface, b: BoardSurface): boolean {
  const ka = Object.keys(a.files);
  const kb = Object.keys(b.files);
  return ka.length === kb.length && ka.every((k) => b.files[k] === a.files[k]);
}

// A source or action is approved when the approved surface holds the same text for it and no
// file of the folder changed.
export function isItemApproved(approved: BoardSurface | null | undefined, now: BoardSurface, kind: "data" | "action", id: string): boolean {
  if (!approved) return false;
  const key = kind === "data" ? "data" : "actions";
  const text = now[key][id];
  return text !== undefined && approved[key][id] === text && sameFiles(approved, now);
}
