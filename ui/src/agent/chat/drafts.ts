// Composer drafts kept per conversation (and for the new-chat draft) in interface storage, so a
// half-written question survives switching conversations and restarts. Drafts are plain data:
// the composer shows the text as text. Writes are debounced and happen only on a real change.
import { uiStorage, type StringStorage } from "../../platform/ui_storage";

export const COMPOSER_DRAFTS_KEY = "vek-agent.composer-drafts";
export const MAX_DRAFTS = 200;
export const MAX_DRAFT_CHARS = 100_000;
export const DRAFT_WRITE_DELAY_MS = 500;

export interface DraftSkill {
  id: string;
  kind: string;
}

export interface ComposerDraft {
  text: string;
  skill?: DraftSkill;
  at: number;
}

export interface ComposerDraftsDocument {
  newChatId?: string;
  drafts: Record<string, ComposerDraft>;
}

// Told about every changed draft (remote mode sends them to the controlled computer).
export type DraftChangeListener = (conversationId: string, draft: ComposerDraft | null) => void;

function readSkill(value: unknown): DraftSkill | undefined {
  if (!value || typeof value !== "object") return undefined;
  const { id, kind } = value as Record<string, unknown>;
  return typeof id === "string" && typeof kind === "string" ? { id, kind } : undefined;
}

function readDraft(value: unknown): ComposerDraft | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.text !== "string") return null;
  const skill = readSkill(v.skill);
  const at = typeof v.at === "number" && Number.isFinite(v.at) ? v.at : 0;
  const draft: ComposerDraft = { text: v.text.slice(0, MAX_DRAFT_CHARS), at };
  if (skill) draft.skill = skill;
  return draft.text || draft.skill ? draft : null;
}

// Reads the stored text; anything unreadable is an empty document.
export function parseComposerDrafts(raw: string | null): ComposerDraftsDocument {
  const doc: ComposerDraftsDocument = { drafts: {} };
  if (!raw) return doc;
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return doc;
  }
  if (!parsed || typeof parsed !== "object") return doc;
  const p = parsed as Record<string, unknown>;
  if (typeof p.newChatId === "string") doc.newChatId = p.newChatId;
  const drafts = p.drafts && typeof p.drafts === "object" ? (p.drafts as Record<string, unknown>) : {};
  for (const [id, value] of Object.entries(drafts)) {
    const draft = readDraft(value);
    if (draft) doc.drafts[id] = draft;
  }
  keepNewest(doc.drafts);
  return doc;
}

function keepNewest(drafts: Record<string, ComposerDraft>): void {
  const ids = Object.keys(drafts);
  if (ids.length <= MAX_DRAFTS) return;
  ids.sort((a, b) => drafts[b].at - drafts[a].at);
  for (const id of ids.slice(MAX_DRAFTS)) delete drafts[id];
}

function sameSkill(a: DraftSkill | undefined, b: DraftSkill | undefined): boolean {
  return (a?.id ?? "") === (b?.id ?? "") && (a?.kind ?? "") === (b?.kind ?? "");
}

export class ComposerDrafts {
  private doc: ComposerDraftsDocument;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private listeners = new Set<DraftChangeListener>();

  constructor(
    private storage: StringStorage,
    private now: () => number = Date.now,
  ) {
    this.doc = parseComposerDrafts(storage.getItem(COMPOSER_DRAFTS_KEY));
  }

  get(conversationId: string): ComposerDraft | null {
    const d = this.doc.drafts[conversationId];
    return d ? { ...d, ...(d.skill ? { skill: { ...d.skill } } : {}) } : null;
  }

  // Saves the composer's state; an unchanged draft writes nothing, an empty one deletes the entry.
  save(conversationId: string, text: string, skill?: DraftSkill): void {
    const cut = text.slice(0, MAX_DRAFT_CHARS);
    const old = this.doc.drafts[conversationId];
    if (!cut && !skill) {
      if (!old) return;
      delete this.doc.drafts[conversationId];
      this.changed(conversationId, null);
      return;
    }
    if (old && old.text === cut && sameSkill(old.skill, skill)) return;
    const draft: ComposerDraft = { text: cut, at: this.now() };
    if (skill) draft.skill = { id: skill.id, kind: skill.kind };
    this.doc.drafts[conversationId] = draft;
    keepNewest(this.doc.drafts);
    this.changed(conversationId, draft);
  }

  clear(conversationId: string): void {
    this.save(conversationId, "");
  }

  newChatId(): string | undefined {
    return this.doc.newChatId;
  }

  setNewChatId(id: string | undefined): void {
    if (this.doc.newChatId === id) return;
    if (id === undefined) delete this.doc.newChatId;
    else this.doc.newChatId = id;
    this.schedule();
  }

  // Forgets the new chat's draft: its text and the id it was kept under.
  clearNewChat(): void {
    const id = this.doc.newChatId;
    if (id) this.clear(id);
    this.setNewChatId(undefined);
  }

  size(): number {
    return Object.keys(this.doc.drafts).length;
  }

  subscribe(listener: DraftChangeListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Writes a pending change now (before quitting, or in tests).
  flush(): void {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    this.storage.setItem(COMPOSER_DRAFTS_KEY, JSON.stringify(this.doc));
  }

  private changed(conversationId: string, draft: ComposerDraft | null): void {
    this.schedule();
    for (const l of [...this.listeners]) l(conversationId, draft);
  }

  private schedule(): void {
    if (this.timer === null) this.timer = setTimeout(() => this.flush(), DRAFT_WRITE_DELAY_MS);
  }
}

let shared: ComposerDrafts | null = null;

// The application's drafts, read from interface storage on first use (after boot prepared it).
export function composerDrafts(): ComposerDrafts {
  if (!shared) shared = new ComposerDrafts(uiStorage());
  return shared;
}
