// A streaming body as a run of finished top-level blocks followed by the rest (the tail). Each
// update renders only the tail; a block leaves the tail once the text after it has settled where
// it ends, keeping the node the tail rendered for it, and is not rendered again. Text that
// defines link references or footnotes changes blocks before it, so such a body goes back to
// one piece.

export interface PieceFacts {
  // Where the piece's top-level blocks begin: offsets of the starts of their first lines.
  starts: number[];
  // The piece defines link references or footnotes.
  definitions: boolean;
}

export interface RenderedPiece<N> {
  // The whole piece's rendering.
  node: N;
  // One node per top-level block, in order, or null when the rendering does not map one to one.
  blocks: N[] | null;
  facts: PieceFacts;
}

// "growing": the tail of a body still streaming; "final": the tail of a complete body;
// "block": a finished block on its own.
export type PieceKind = "growing" | "final" | "block";

// Renders one piece of the prepared source; `first` is the index of its first block in the body.
export type PieceRenderer<N> = (source: string, first: number, kind: PieceKind) => RenderedPiece<N>;

// Gives a node the identity of the block that begins at `start` in the source, so that a block
// keeps its place in the page when the pieces around it change.
export type Placer<N> = (node: N, start: number) => N;

interface Block<N> {
  source: string;
  start: number;
  node: N | null;
}

export class BlockSplit<N> {
  private blocks: Array<Block<N>> = [];
  private prefix = "";
  private options = "";
  // The source lengths of the finished blocks of the last rendering: its first nodes.
  private finished: number[] = [];

  // `prepareSettled` turns a part of the text that has fully arrived into its share of the
  // prepared source (the same preparation as the whole, without the repair of its end).
  constructor(
    private readonly prepareSettled: (text: string) => string,
    private readonly place: Placer<N>,
  ) {}

  // The rendered blocks of `source` (the prepared `text`), in order. `options` names whatever
  // else the rendering depends on.
  render(source: string, text: string, complete: boolean, options: string, renderPiece: PieceRenderer<N>): N[] {
    // New options (the fade-in ends with the stream) render the whole text again in one pass,
    // cheaper than one pass per block; blocks keep their places by where they begin.
    if (options !== this.options || !source.startsWith(this.prefix)) this.reset();
    this.options = options;
    const kind: PieceKind = complete ? "final" : "growing";
    let base = this.prefix.length;
    let tail = renderPiece(source.slice(base), this.blocks.length, kind);
    if (tail.facts.definitions && this.blocks.length > 0) {
      this.reset();
      base = 0;
      tail = renderPiece(source, 0, kind);
    }
    const nodes = this.blocks.map((block, i) => (block.node ??= this.renderBlock(block, i, renderPiece)));
    this.finished = this.blocks.map((block) => block.source.length);
    const starts = tail.facts.starts;
    const tailNodes = tail.blocks && tail.blocks.length === starts.length ? tail.blocks.map((node, j) => this.place(node, base + starts[j]!)) : null;
    nodes.push(...(tailNodes ?? [this.place(tail.node, base)]));
    if (!complete && !tail.facts.definitions) this.settle(source, text, base, starts, tailNodes);
    return nodes;
  }

  // The source lengths of the finished blocks the last `render` answered first, in order.
  finishedLengths(): readonly number[] {
    return this.finished;
  }

  private renderBlock(block: Block<N>, index: number, renderPiece: PieceRenderer<N>): N {
    const piece = renderPiece(block.source, index, "block");
    const only = piece.blocks?.length === 1 ? piece.blocks[0]! : piece.node;
    return this.place(only, block.start);
  }

  private reset(): void {
    this.blocks = [];
    this.prefix = "";
  }

  // Moves the tail's blocks whose end has settled into the finished run, with the nodes the tail
  // rendered for them when it had one per block: a block ends where the next begins, and that
  // beginning counts only once its line and the line after it have fully arrived (half a line can
  // still turn a fence, heading or table into paragraph text).
  private settle(source: string, text: string, base: number, starts: readonly number[], nodes: N[] | null): void {
    if (starts.length < 2) return;
    const settled = settledLength(source, text, this.prepareSettled);
    let from = base;
    for (let j = 1; j < starts.length; j++) {
      const at = base + starts[j]!;
      if (at >= settled) break;
      this.blocks.push({ source: source.slice(from, at), start: base + starts[j - 1]!, node: nodes ? nodes[j - 1]! : null });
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
