// A reply as it streams into the turn draft: each delta is appended in time proportional to
// its own size (pieces kept, joined only when read), and subscribers hear about changes at
// most once per animation frame.
import type { Delta } from "./types";

export interface DraftTool {
  index: number;
  id: string;
  name: string;
  args: string;
}

export interface DraftSnapshot {
  text: string;
  reasoning: string;
  tools: DraftTool[];
  deltas: number;
}

type Schedule = (fn: () => void) => void;

function frameScheduler(): Schedule {
  const raf = (globalThis as { requestAnimationFrame?: (fn: () => void) => unknown }).requestAnimationFrame;
  if (typeof raf === "function") return (fn) => void raf(fn);
  return (fn) => void setTimeout(fn, 16);
}

// Text pieces joined lazily: a read joins only the pieces that arrived since the last read.
class PieceText {
  private pending: string[] = [];
  private joined = "";

  push(piece: string): void {
    this.pending.push(piece);
  }

  value(): string {
    if (this.pending.length) {
      this.joined += this.pending.join("");
      this.pending = [];
    }
    return this.joined;
  }
}

export class StreamDraft {
  private text = new PieceText();
  private reasoning = new PieceText();
  private tools = new Map<number, DraftTool>();
  private deltas = 0;
  private listeners = new Set<(d: StreamDraft) => void>();
  private scheduled = false;

  constructor(private schedule: Schedule = frameScheduler()) {}

  // The delta callback a model request takes.
  readonly onDelta = (delta: Delta): void => {
    this.deltas++;
    if ("text" in delta) this.text.push(delta.text);
    else if ("reasoning" in delta) this.reasoning.push(delta.reasoning);
    else this.tools.set(delta.tool.index, { index: delta.tool.index, id: delta.tool.id, name: delta.tool.name, args: delta.tool.argsSoFar });
    this.notifySoon();
  };

  subscribe(listener: (d: StreamDraft) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  snapshot(): DraftSnapshot {
    return {
      text: this.text.value(),
      reasoning: this.reasoning.value(),
      tools: [...this.tools.values()].sort((a, b) => a.index - b.index),
      deltas: this.deltas,
    };
  }

  private notifySoon(): void {
    if (this.scheduled || this.listeners.size === 0) return;
    this.scheduled = true;
    this.schedule(() => {
      this.scheduled = false;
      for (const l of [...this.listeners]) l(this);
    });
  }
}
