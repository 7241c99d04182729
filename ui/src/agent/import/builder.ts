// Collects turns while a parser walks a session: prompts open turns, answers add segments,
// tool results find their call by id.
import type { ParsedConversation, ParsedTool, ParsedTurn, SourceKind } from "./types";
import { defaultTitle, Notes } from "./text";

export class TurnBuilder {
  readonly turns: ParsedTurn[] = [];
  readonly notes = new Notes();
  private readonly tools = new Map<string, ParsedTool>();
  private times: number[] = [];

  get current(): ParsedTurn | undefined {
    return this.turns[this.turns.length - 1];
  }

  seen(at: number | undefined): void {
    if (at !== undefined) this.times.push(at);
  }

  startTurn(prompt: string, at: number | undefined): void {
    this.seen(at);
    this.turns.push({ prompt, segments: [], promptAt: at, interrupted: false });
  }

  // Answers before any prompt have nowhere to go and are dropped.
  answer(at: number | undefined, model?: string): ParsedTurn | undefined {
    const turn = this.current;
    if (!turn) return undefined;
    this.seen(at);
    if (at !== undefined) turn.answerAt = at;
    if (model) turn.model = model;
    return turn;
  }

  text(text: string): void {
    if (text.trim()) this.current?.segments.push({ kind: "text", text });
  }

  think(text: string): void {
    if (text.trim()) this.current?.segments.push({ kind: "think", text });
  }

  tool(tool: ParsedTool): void {
    const turn = this.current;
    if (!turn) return;
    turn.segments.push({ kind: "tool", tool });
    if (tool.id) this.tools.set(tool.id, tool);
  }

  toolById(id: string): ParsedTool | undefined {
    return this.tools.get(id);
  }

  finish(base: {
    origin: SourceKind;
    originId: string;
    title?: string;
    cwd?: string;
    roots?: string[];
    model?: string;
    createdAt?: number;
    updatedAt?: number;
    clientVersion?: string;
    sourceFile?: string;
  }): ParsedConversation | null {
    const turns = this.turns.filter((t) => t.prompt.trim().length > 0);
    if (turns.length === 0) return null;
    const createdAt = base.createdAt ?? (this.times.length ? Math.min(...this.times) : 0);
    const latest = this.times.length ? Math.max(...this.times) : createdAt;
    const updatedAt = Math.max(createdAt, base.updatedAt ?? latest);
    const model = base.model ?? [...turns].reverse().find((t) => t.model)?.model;
    const out: ParsedConversation = {
      origin: base.origin,
      originId: base.originId,
      title: base.title?.trim() || defaultTitle(turns[0]!.prompt),
      createdAt,
      updatedAt,
      turns,
      notes: this.notes.list(),
    };
    if (base.cwd) out.cwd = base.cwd;
    if (base.roots?.length) out.roots = base.roots;
    if (model) out.model = model;
    if (base.clientVersion) out.clientVersion = base.clientVersion;
    if (base.sourceFile) out.sourceFile = base.sourceFile;
    return out;
  }
}
