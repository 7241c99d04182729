// Per conversation, what the user types while a turn runs: notes for the running turn and
// queued messages for after it, with paused and editing states. Listeners hear every change;
// a waiting turn is woken by new notes.
import type { ModelSwitchRequest } from "../loop/types";

const ID_ALPHABET = "abcdefghjkmnpqrstuvwxyz23456789";

function shortId(prefix: string): string {
  const bytes = crypto.getRandomValues(new Uint8Array(8));
  return `${prefix}-${Array.from(bytes, (b) => ID_ALPHABET[b % ID_ALPHABET.length]).join("")}`;
}

export interface SteeringNote {
  id: string;
  kind: "note";
  text: string;
  at: number;
}

export interface QueuedItem {
  id: string;
  text: string;
  at: number;
  ctx?: unknown;
}

interface SessionSteering {
  notes: SteeringNote[];
  queued: QueuedItem[];
  paused: boolean;
  editing: Set<string>;
  wake?: () => void;
}

export interface SteeringSnapshot {
  notes: Array<{ id: string; text: string; at: number }>;
  queued: Array<{ id: string; text: string; at: number }>;
  paused: boolean;
  editing: string[];
}

export const EMPTY_STEERING: SteeringSnapshot = Object.freeze({ notes: [], queued: [], paused: false, editing: [] }) as SteeringSnapshot;

export class SteeringQueue {
  private sessions = new Map<string, SessionSteering>();
  private listeners = new Set<(sessionId: string) => void>();
  private snapshots = new Map<string, SteeringSnapshot>();
  // Sessions whose turn is running, and the model each was switched to meanwhile.
  private live = new Set<string>();
  private switches = new Map<string, ModelSwitchRequest>();

  constructor(private now: () => number = Date.now) {}

  private session(id: string): SessionSteering {
    let s = this.sessions.get(id);
    if (!s) {
      s = { notes: [], queued: [], paused: false, editing: new Set() };
      this.sessions.set(id, s);
    }
    return s;
  }

  subscribe(listener: (sessionId: string) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(id: string): void {
    this.snapshots.delete(id);
    const s = this.sessions.get(id);
    if (s && s.queued.length === 0) s.paused = false;
    for (const l of [...this.listeners]) l(id);
  }

  addNote(id: string, text: string): string {
    const note: SteeringNote = { id: shortId("note"), kind: "note", text, at: this.now() };
    const s = this.session(id);
    s.notes.push(note);
    this.changed(id);
    s.wake?.();
    return note.id;
  }

  addQueued(id: string, text: string, ctx?: unknown): string {
    const item: QueuedItem = { id: shortId("queue"), text, at: this.now(), ...(ctx !== undefined ? { ctx } : {}) };
    this.session(id).queued.push(item);
    this.changed(id);
    return item.id;
  }

  edit(id: string, itemId: string, text: string): boolean {
    if (!text.trim()) return false;
    const s = this.session(id);
    const item = s.notes.find((n) => n.id === itemId) ?? s.queued.find((q) => q.id === itemId);
    if (!item) return false;
    item.text = text;
    this.changed(id);
    return true;
  }

  setEditing(id: string, itemId: string, on: boolean): void {
    const s = this.session(id);
    if (on) s.editing.add(itemId);
    else s.editing.delete(itemId);
    this.changed(id);
    if (!on) s.wake?.();
  }

  // Moves an item into the notes or the queue at an index (clamped).
  move(id: string, itemId: string, to: "notes" | "queued", index: number): boolean {
    const s = this.session(id);
    const fromNotes = s.notes.findIndex((n) => n.id === itemId);
    const fromQueue = s.queued.findIndex((q) => q.id === itemId);
    let item: { id: string; text: string; at: number; ctx?: unknown };
    if (fromNotes >= 0) item = s.notes.splice(fromNotes, 1)[0];
    else if (fromQueue >= 0) item = s.queued.splice(fromQueue, 1)[0];
    else return false;
    const list = to === "notes" ? s.notes : s.queued;
    const at = Math.max(0, Math.min(index, list.length));
    if (to === "notes") s.notes.splice(at, 0, { id: item.id, kind: "note", text: item.text, at: item.at });
    else s.queued.splice(at, 0, { id: item.id, text: item.text, at: item.at, ...(item.ctx !== undefined ? { ctx: item.ctx } : {}) });
    this.changed(id);
    return true;
  }

  remove(id: string, itemId: string): void {
    const s = this.session(id);
    s.notes = s.notes.filter((n) => n.id !== itemId);
    s.queued = s.queued.filter((q) => q.id !== itemId);
    s.editing.delete(itemId);
    this.changed(id);
  }

  clear(id: string): void {
    this.sessions.delete(id);
    this.changed(id);
  }

  // The turn ended before it used its notes: they wait for the next turn instead.
  notesToQueue(id: string): void {
    const s = this.session(id);
    s.queued.unshift(...s.notes.map((n) => ({ id: n.id, text: n.text, at: n.at })));
    s.notes = [];
    this.changed(id);
  }

  // What the running turn takes at the start of a step: every note not being edited.
  takeNotes(id: string): SteeringNote[] {
    const s = this.sessions.get(id);
    if (!s || s.notes.length === 0) return [];
    const taken = s.notes.filter((n) => !s.editing.has(n.id));
    if (taken.length === 0) return [];
    s.notes = s.notes.filter((n) => s.editing.has(n.id));
    this.changed(id);
    return taken.sort((a, b) => a.at - b.at);
  }

  // The next message to send once the turn has ended.
  releaseNext(id: string): QueuedItem | null {
    const s = this.sessions.get(id);
    if (!s || s.paused) return null;
    const i = s.queued.findIndex((q) => !s.editing.has(q.id));
    if (i < 0) return null;
    const [item] = s.queued.splice(i, 1);
    this.changed(id);
    return item;
  }

  // Pausing holds only while messages are queued.
  setPaused(id: string, paused: boolean): boolean {
    const s = this.session(id);
    if (paused && s.queued.length === 0) return false;
    s.paused = paused;
    this.changed(id);
    return true;
  }

  setLive(id: string, on: boolean): void {
    if (on) {
      this.live.add(id);
      return;
    }
    this.live.delete(id);
    this.switches.delete(id);
  }

  // A model change made during a turn, for its next step; refused without a live turn.
  requestModelSwitch(id: string, model: ModelSwitchRequest): boolean {
    if (!this.live.has(id)) return false;
    this.switches.set(id, { ...model });
    this.sessions.get(id)?.wake?.();
    return true;
  }

  takeModelSwitch(id: string): ModelSwitchRequest | undefined {
    const wanted = this.switches.get(id);
    this.switches.delete(id);
    return wanted;
  }

  setWake(id: string, wake: (() => void) | undefined): void {
    this.session(id).wake = wake;
  }

  snapshot(id: string): SteeringSnapshot {
    const s = this.sessions.get(id);
    if (!s || (s.notes.length === 0 && s.queued.length === 0 && !s.paused && s.editing.size === 0)) return EMPTY_STEERING;
    let snap = this.snapshots.get(id);
    if (!snap) {
      snap = {
        notes: s.notes.map(({ id: nid, text, at }) => ({ id: nid, text, at })),
        queued: s.queued.map(({ id: qid, text, at }) => ({ id: qid, text, at })),
        paused: s.paused,
        editing: [...s.editing],
      };
      this.snapshots.set(id, snap);
    }
    return snap;
  }
}
