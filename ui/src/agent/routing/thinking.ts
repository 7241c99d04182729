// How long the model thought: per think block of the draft, when it opened and closed.
const MARKERS = ["<think>", "</think>", "<tool_use", "<turn_event"];

export interface ThinkSpan {
  start: number;
  end?: number;
}

interface Block {
  closed: boolean;
}

// Think blocks of a content string; markers inside inline code on the same line do not count.
export function thinkBlocks(content: string): Block[] {
  const blocks: Block[] = [];
  let open = false;
  for (const line of content.split("\n")) {
    const re = /`[^`\n]*`|<think>|<\/think>/g;
    for (let m = re.exec(line); m; m = re.exec(line)) {
      if (m[0] === "<think>" && !open) {
        open = true;
        blocks.push({ closed: false });
      } else if (m[0] === "</think>" && open) {
        open = false;
        blocks[blocks.length - 1].closed = true;
      }
    }
  }
  return blocks;
}

export class ThinkingTracker {
  readonly spans: ThinkSpan[] = [];
  private last = "";

  constructor(private now: () => number = Date.now) {}

  update(content: string): void {
    const previous = this.last;
    this.last = content;
    if (content.startsWith(previous)) {
      const added = content.slice(previous.length);
      const lastLine = previous.slice(previous.lastIndexOf("\n") + 1) + added;
      const tricky = MARKERS.some((m) => added.includes(m)) || (lastLine.includes("`") && /<\/?think>/.test(lastLine));
      if (!tricky && previous !== "") return;
    }
    const blocks = thinkBlocks(content);
    const at = this.now();
    blocks.forEach((b, i) => {
      const span = this.spans[i] ?? (this.spans[i] = { start: at });
      if (b.closed && span.end === undefined) span.end = at;
    });
  }

  totalMs(): number {
    return this.spans.reduce((n, s) => (s.end !== undefined ? n + (s.end - s.start) : n), 0);
  }
}
