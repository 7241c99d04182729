// The lines of a code block. A long block is laid out in slabs of lines: a slab near the view
// holds its lines, one farther away is an empty box of the same height (code lines never wrap,
// so every line is one line high), so that a block of 20,000 lines puts only the few hundred
// lines around the view in the page. Copying the block copies its whole text; the page's own
// find reaches only the lines in the page.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useHighlight } from "./code_block";
import type { HighlightedToken } from "./highlight";

export const SLAB_LINES = 200;
// Blocks with fewer lines keep every line in the page.
export const WINDOWED_MIN_LINES = 2 * SLAB_LINES;
// The code body's line height (.md-code-body in message.css), in ems of its font.
const LINE_HEIGHT_EM = 1.55;
// How far beyond the scrolled view slabs are filled in ahead of the scroll.
const NEAR_VIEW_MARGIN = "1500px 0px";

function TokenLines({ lines, from, to }: { lines: HighlightedToken[][]; from: number; to: number }) {
  const out = [];
  for (let i = from; i < to; i++) {
    out.push(
      <span className="md-code-line" key={i}>
        {lines[i]!.map((token, j) => (
          <span key={j} style={token.style}>
            {token.content}
          </span>
        ))}
        {i + 1 < to ? "\n" : null}
      </span>,
    );
  }
  return <>{out}</>;
}

// Every line in the page: the text itself, or its tokens once highlighted.
export function AllLines({ code, tokens }: { code: string; tokens: HighlightedToken[][] | null }) {
  if (!tokens) return <>{code}</>;
  return <TokenLines lines={tokens} from={0} to={tokens.length} />;
}

const Slab = memo(function Slab({ text, language, live }: { text: string; language: string; live: boolean }) {
  const tokens = useHighlight(text, language, live);
  return <span className="md-code-slab">{tokens ? <TokenLines lines={tokens} from={0} to={tokens.length} /> : text}</span>;
});

// The element that scrolls the block into and out of view. The search starts outside the block:
// its own body scrolls sideways, and a box that scrolls one way computes as scrolling both.
export function scrollParent(node: HTMLElement): HTMLElement | null {
  const block = node.closest(".md-code") ?? node;
  for (let el = block.parentElement; el; el = el.parentElement) {
    const { overflowY } = getComputedStyle(el);
    if (overflowY === "auto" || overflowY === "scroll" || overflowY === "overlay") return el;
  }
  return null;
}

// Which items (a code block's slabs, a long body's chunks) are near the scrolled view. An item
// the page has not reported on yet (all of them at first, and where the page cannot tell) counts
// as near when `atFirst` says so.
export function useNearItems(atFirst: (k: number) => boolean): {
  isNear: (k: number) => boolean;
  observe: (el: HTMLElement | null) => void;
  // The item's height when the page last reported on it, if it has.
  heightOf: (k: number) => number | undefined;
} {
  const canObserve = typeof IntersectionObserver !== "undefined";
  const [seen, setSeen] = useState<ReadonlyMap<number, boolean>>(() => new Map());
  const observer = useRef<IntersectionObserver | null>(null);
  const heights = useRef(new Map<number, number>());

  useEffect(() => () => observer.current?.disconnect(), []);

  const observe = useCallback(
    (el: HTMLElement | null) => {
      if (!el || !canObserve) return;
      observer.current ??= new IntersectionObserver(
        (entries) => {
          const reports = entries.map((entry) => ({ k: Number((entry.target as HTMLElement).dataset.item), near: entry.isIntersecting, height: entry.boundingClientRect.height }));
          for (const { k, height } of reports) heights.current.set(k, height);
          setSeen((old) => {
            const next = new Map(old);
            for (const { k, near } of reports) next.set(k, near);
            return next;
          });
        },
        { root: scrollParent(el), rootMargin: NEAR_VIEW_MARGIN },
      );
      observer.current.observe(el);
    },
    [canObserve],
  );
  const isNear = (k: number) => {
    if (!canObserve) return true;
    return seen.get(k) ?? atFirst(k);
  };
  return { isNear, observe, heightOf: (k: number) => heights.current.get(k) };
}

// A long block's lines in slabs, each either its lines or a box of their height.
export function WindowedLines({ lines, language, live }: { lines: string[]; language: string; live: boolean }) {
  const count = Math.ceil(lines.length / SLAB_LINES);
  // A block is mostly met at its start, or at its end when a conversation opens or an answer
  // streams.
  const { isNear, observe } = useNearItems((k) => k === 0 || k === count - 1);
  const slabs = useMemo(() => Array.from({ length: count }, (_, k) => ({ from: k * SLAB_LINES, to: Math.min(lines.length, (k + 1) * SLAB_LINES) })), [count, lines.length]);
  return (
    <>
      {slabs.map(({ from, to }, k) => {
        if (isNear(k)) {
          return (
            <span key={k} ref={observe} data-item={k} className="md-code-slab-box">
              <Slab text={lines.slice(from, to).join("\n")} language={language} live={live} />
            </span>
          );
        }
        return <span key={k} ref={observe} data-item={k} className="md-code-slab-box" style={{ height: `${(to - from) * LINE_HEIGHT_EM}em` }} />;
      })}
    </>
  );
}
