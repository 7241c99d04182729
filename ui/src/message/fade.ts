// Fade-in of streamed text: per block of the body, the text lengths seen so far (marks); the
// block's text is cut at the marks into pieces wrapped in "sd-fade" elements, so each newly
// arrived piece is a new element that fades in while earlier pieces stay as they were.
import type { Element, ElementContent, Root, RootContent, Text } from "hast";

export const FADE_CLASS = "sd-fade";
const UNCUT = new Set(["code", "pre", "svg", "math", "script", "style"]);

export class FadeMarks {
  private blocks: number[][] = [];

  // Records a block's current text length and answers the cut points up to it.
  update(block: number, length: number): number[] {
    const marks = (this.blocks[block] ??= []);
    const last = marks[marks.length - 1] ?? 0;
    if (length < last) {
      while (marks.length > 0 && marks[marks.length - 1]! >= length) marks.pop();
    }
    if (length > (marks[marks.length - 1] ?? 0)) marks.push(length);
    return [...marks];
  }

  marksOf(block: number): readonly number[] {
    return this.blocks[block] ?? [];
  }
}

function isUncut(node: Element): boolean {
  if (UNCUT.has(node.tagName)) return true;
  const cls = node.properties?.className;
  return Array.isArray(cls) && cls.some((c) => String(c).startsWith("katex"));
}

function textNodes(node: Element | Root, out: Text[]): Text[] {
  for (const child of node.children as Array<RootContent | ElementContent>) {
    if (child.type === "text") out.push(child);
    else if (child.type === "element" && !isUncut(child)) textNodes(child, out);
  }
  return out;
}

function piece(value: string): ElementContent {
  if (!value.trim()) return { type: "text", value };
  return { type: "element", tagName: "span", properties: { className: [FADE_CLASS] }, children: [{ type: "text", value }] };
}

// Replaces each text node by its pieces between the cut points.
function cutBlock(block: Element, cuts: readonly number[]): void {
  const nodes = textNodes(block, []);
  const replacements = new Map<Text, ElementContent[]>();
  let offset = 0;
  for (const node of nodes) {
    const start = offset;
    const end = offset + node.value.length;
    offset = end;
    const inside = cuts.filter((c) => c > start && c < end);
    const bounds = [start, ...inside, end];
    const parts: ElementContent[] = [];
    for (let i = 0; i + 1 < bounds.length; i++) parts.push(piece(node.value.slice(bounds[i]! - start, bounds[i + 1]! - start)));
    replacements.set(node, parts);
  }
  replaceIn(block, replacements);
}

function replaceIn(node: Element, replacements: Map<Text, ElementContent[]>): void {
  node.children = node.children.flatMap((child) => {
    if (child.type === "text") return replacements.get(child) ?? [child];
    if (child.type === "element" && !isUncut(child)) replaceIn(child, replacements);
    return [child];
  });
}

// A rehype plugin bound to one renderer instance's marks; `first` is the index of the piece's
// first block within the whole body, when the body is rendered in pieces.
export function rehypeFade(marks: FadeMarks, first = 0) {
  return () => (tree: Root) => {
    let index = first;
    for (const child of tree.children) {
      if (child.type !== "element") continue;
      if (isUncut(child)) {
        index++;
        continue;
      }
      const length = textNodes(child, []).reduce((n, t) => n + t.value.length, 0);
      cutBlock(child, marks.update(index, length));
      index++;
    }
  };
}
