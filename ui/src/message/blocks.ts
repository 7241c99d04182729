// A streaming body as a run of finished top-level blocks followed by the rest (the tail). Each
// update renders only the tail; a block leaves the tail once the text after it has settled where
// it ends, is rendered once more on its own and is then kept as it is. Text that defines link
// references or footnotes changes blocks before it, so such a body goes back to one piece.

export interface PieceFacts {
  // Where the piece's top-level blocks begin: offsets of the starts of their first lines.
  starts: number[];
  // The piece defines link references or footnotes.
  definitions: boolean;
}

export interface RenderedPiece<N> {
  node: N;
  facts: PieceFacts;
}

// "growing": the tail of a body still streaming; "final": the tail of a complete body;
// "block": a finished block on its own.
export type PieceKind = "growing" | "final" | "block";

// Renders one piece of the prepared source; `first` is the index of its first block in the body.
export type PieceRenderer<N> = (source: string, first: number, kind: PieceKind) => RenderedPiece<N>;

interface Block<N> {
  source: string;
  node: N | null;
}

export class BlockSplit<N> {
  private blocks: Array<Block<N>> = [];
  private prefix = "";
  private options = "";

  // `prepareSettled` turns a part of the text that has fully arrived into its share of the
  // prepared source (the same preparation as the whole, without the repair of its end).
  constructor(private readonly prepareSettled: (text: string) => string) {}

  // The rendered pieces of `source` (the prepared `text`), in order. `options` names whatever
  // else the rendering depends on; when it changes, every block is rendered again.
  render(source: string, text: string, complete: boolean, options: string, renderPiece: PieceRenderer<N>): N[] {
    if (options !== this.options) {
      this.options = options;
      for (const block of this.blocks) block.node = null;
    }
    if (!source.startsWith(this.prefix)) this.reset();
    const kind: PieceKind = complete ? "final" : "growing";
    let tail = renderPiece(source.slice(this.prefix.length), this.blocks.length, kind);
    if (tail.facts.definitions && this.blocks.length > 0) {
      this.reset();
      tail = renderPiece(source, 0, kind);
    }
    const nodes = this.blocks.map((block, i) => (block.node ??= renderPiece(block.source, i, "block").node));
    nodes.push(tail.node);
    if (!complete && !tail.facts.definitions) this.settle(source, text, tail.facts.starts);
    return nodes;
  }

  // The finished blocks' sources, for tests and measurements.
  finished(): string[] {
    return this.blocks.map((b) => b.source);
  }

  private reset(): void {
    this.blocks = [];
    this.prefix = "";
  }

  // Moves the tail's blocks whose end has settled into the finished run: a block ends where the
  // next begins, and that beginning counts only once its line and the line after it have fully
  // arrived (half a line can still turn a fence, heading or table into paragraph text).
  private settle(source: string, text: string, starts: readonly number[]): void {
    if (starts.length < 2) return;
    const settled = settledLength(source, text, this.prepareSettled);
    const base = this.prefix.length;
    let from = base;
    for (const start of starts.slice(1)) {
      const at = base + start;
      if (at >= settled) break;
      this.blocks.push({ source: source.slice(from, at), node: null });
      from = at;
    }
    this.prefix = source.slice(0, from);
  }
}

// The length of the part of `source` made from the lines of `text` that are followed by two more
// line breaks; 0 when that part is not where the source begins (a formula or code span reaching
// over the cut).
export function settledLength(source: string, text: string, prepare: (text: string) => string): number {
  const last = text.lastIndexOf("\n");
  if (last <= 0) return 0;
  const before = text.lastIndexOf("\n", last - 1);
  if (before < 0) return 0;
  const settled = prepare(text.slice(0, before + 1));
  return source.startsWith(settled) ? settled.length : 0;
}

// The offset of the start of the line holding `offset`.
export function lineStart(text: string, offset: number): number {
  if (offset <= 0) return 0;
  return Math.max(text.lastIndexOf("\n", offset - 1), text.lastIndexOf("\r", offset - 1)) + 1;
}
