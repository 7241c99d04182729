// The Markdown renderer of message bodies, loaded on first use: GitHub-flavoured Markdown,
// TeX formulas (KaTeX), highlighted code blocks, tables in a scrolling wrapper. Raw HTML in
// the text is shown as text, never rendered; links open in the user's browser; remote images
// wait for a click.
import "katex/dist/katex.min.css";
import "./message.css";
import type { Element as HastElement, Root as HastRoot } from "hast";
import type { Root as MdRoot, RootContent as MdContent } from "mdast";
import { FileText } from "lucide-react";
import { Children, cloneElement, createElement, Fragment, isValidElement, useEffect, useMemo, useRef, useState, type MouseEvent, type ReactElement, type ReactNode } from "react";
import Markdown, { defaultUrlTransform, type Components, type UrlTransform } from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import { t } from "../i18n";
import { openExternalLink } from "../util/clipboard";
import { CodeBlock } from "./code_block";
import { BlockSplit, lineStart, type PieceFacts, type PieceKind, type RenderedPiece } from "./blocks";
import { BoundedCache } from "./bounded_cache";
import { chunkMarkdown } from "./chunks";
import { useNearItems } from "./code_lines";
import { FadeMarks, rehypeFade } from "./fade";
import { systemOpenModifier, useFileLinkHost } from "./file_link_host";
import { rehypeFormulas } from "./formulas";
import { classifyLink, rewriteLinkTarget } from "./links";
import { needsMathPreparation, prepareMath } from "./math_prep";
import { PLAIN_MAX_CHARS, type MarkdownBodyProps } from "./markdown";
import { AnswerImage } from "./remote_image";
import { repairUnfinished } from "./repair";
import { soleFence, type SoleFence } from "./sole_fence";

export const DANGER_COLOR = "#dc2626";

// Rewrites link targets written by the model (host-like → https, file-like → file link) and
// notes what the body's splitting needs: where the top-level blocks begin and whether the
// text defines link references or footnotes.
function remarkBodyTree(facts: PieceFacts, source: string) {
  const walk = (node: MdRoot | MdContent) => {
    if (node.type === "link") node.url = rewriteLinkTarget(node.url);
    else if (node.type === "definition" || node.type === "footnoteDefinition") facts.definitions = true;
    if ("children" in node) for (const child of node.children) walk(child as MdContent);
  };
  return (tree: MdRoot) => {
    for (const child of tree.children) facts.starts.push(lineStart(source, child.position?.start.offset ?? 0));
    walk(tree);
  };
}

// Inline data images hold nothing to send anywhere; every other address goes through the
// library's own filter (which drops javascript: and the like).
const urlTransform: UrlTransform = (url, key, node) =>
  key === "src" && node.tagName === "img" && /^data:image\//i.test(url) ? url : defaultUrlTransform(url);

function textOf(node: ReactNode): string {
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textOf).join("");
  if (isValidElement<{ children?: ReactNode }>(node)) return textOf(node.props.children);
  return "";
}

function languageOf(className: unknown): string {
  const m = /(?:^|\s)language-([^\s]+)/.exec(typeof className === "string" ? className : "");
  return m ? m[1]! : "";
}

function AnswerLink({ href, children, onOpenFile, citation }: { href?: string; children?: ReactNode } & Pick<MarkdownBodyProps, "onOpenFile" | "citation">) {
  const chip = citation?.(href ?? "", children);
  if (chip) return <>{chip}</>;
  const target = classifyLink(href);
  if (target.kind === "external") {
    const open = (e: MouseEvent) => {
      e.preventDefault();
      void openExternalLink(target.url).catch(() => false);
    };
    return (
      <a href={target.url} className="md-link" title={t("message:body.openLink", { url: target.url })} rel="noreferrer noopener" onClick={open}>
        {children}
      </a>
    );
  }
  if (target.kind === "file" && onOpenFile) return <FileLink path={target.path} line={target.line} onOpenFile={onOpenFile}>{children}</FileLink>;
  return <span className="md-link-text">{children}</span>;
}

function FileLink({ path, line, onOpenFile, children }: { path: string; line?: number; onOpenFile: NonNullable<MarkdownBodyProps["onOpenFile"]>; children?: ReactNode }) {
  const host = useFileLinkHost();
  const click = (e: MouseEvent) => {
    if (host && (e.ctrlKey || e.metaKey)) host.openWithSystem(path);
    else onOpenFile(path, line);
  };
  const title = host ? t("message:fileMenu.hint", { mod: systemOpenModifier() }) : t("message:body.openFile", { path });
  const button = (
    <button type="button" className="md-file-link" title={title} data-path={path} onClick={click}>
      <FileText size={13} aria-hidden />
      {children}
    </button>
  );
  return host ? <host.Menu path={path} line={line}>{button}</host.Menu> : button;
}

const formulas = rehypeFormulas({ errorColor: DANGER_COLOR, strict: "ignore", trust: false });

// Finished blocks, and whole bodies whose text is final, rendered without the fade-in: the
// same text with the same options renders the same, in any body.
const MAX_CACHED_PIECES = 4_000;
const MAX_CACHED_CHARS = 1_000_000;
const blockCache = new BoundedCache<RenderedPiece<ReactNode>>(MAX_CACHED_PIECES, MAX_CACHED_CHARS);
const bodyCache = new BoundedCache<ReactNode>(MAX_CACHED_PIECES, MAX_CACHED_CHARS);

// Functions handed in by callers, numbered so that they can be part of a cache key.
const functionIds = new WeakMap<object, number>();
let lastFunctionId = 0;
function idOf(fn: object | undefined): number {
  if (!fn) return 0;
  let id = functionIds.get(fn);
  if (id === undefined) {
    id = ++lastFunctionId;
    functionIds.set(fn, id);
  }
  return id;
}

function buildComponents(onOpenFile: MarkdownBodyProps["onOpenFile"], citation: MarkdownBodyProps["citation"]): Components {
  return {
    a: ({ href, children }) => (
      <AnswerLink href={href} onOpenFile={onOpenFile} citation={citation}>
        {children}
      </AnswerLink>
    ),
    img: ({ src, alt }) => <AnswerImage src={typeof src === "string" ? src : undefined} alt={alt} />,
    pre: ({ children, node }) => {
      const data = node?.data as { live?: boolean; code?: string; language?: string } | undefined;
      const live = data?.live === true;
      // A piece read without the parser hands its code over as it is, not as a text to copy.
      if (typeof data?.code === "string") return <CodeBlock code={data.code} language={data.language ?? ""} live={live} />;
      const code = Children.toArray(children).find((c): c is ReactElement<{ className?: string; children?: ReactNode }> => isValidElement(c));
      if (!code) return <pre>{children}</pre>;
      const text = textOf(code.props.children);
      // Not a regular expression: "\n$" is searched from the start of a block of megabytes.
      return <CodeBlock code={text.endsWith("\n") ? text.slice(0, -1) : text} language={languageOf(code.props.className)} live={live} />;
    },
    table: ({ children }) => (
      <div className="md-table-wrap">
        <table>{children}</table>
      </div>
    ),
  };
}

// Marks the code blocks of a piece still streaming that reach the piece's end as live: their
// closing fence may be the repair's, or may still turn out to be text.
function rehypeLiveCode(length: number) {
  const mark = (node: HastRoot | HastElement) => {
    for (const child of node.children) {
      if (child.type !== "element") continue;
      if (child.tagName === "pre" && (child.position?.end.offset ?? length) >= length) child.data = { ...child.data, live: true } as HastElement["data"];
      mark(child);
    }
  };
  return () => (tree: HastRoot) => mark(tree);
}

interface BodyState {
  split: BlockSplit<ReactNode>;
  marks: FadeMarks;
  // Whether the text of the current update holds anything the math preparation changes; a part
  // of it holds nothing either, so the preparation of its settled part is skipped too.
  math: boolean;
  // How much of the streaming text the last update rendered (0 before the first).
  rendered: number;
}

// Text that arrives faster than the page can render it (JavaScriptCore parses Markdown at a few
// hundred kilobytes a second) is rendered at most this much further per update; the rest shows
// plain after it until the next updates reach it, which follow one another until they have.
export const STREAM_RENDER_CHARS = 2_000;

// The part of a streaming text this update renders: all of it the first time, and afterwards up to
// STREAM_RENDER_CHARS beyond the part rendered last, to the end of a line.
function renderedPart(state: BodyState, text: string): string {
  const limit = state.rendered + STREAM_RENDER_CHARS;
  if (state.rendered === 0 || text.length <= limit || text.length < state.rendered) {
    state.rendered = text.length;
    return text;
  }
  const lineEnd = text.indexOf("\n", limit);
  if (lineEnd < 0) {
    state.rendered = text.length;
    return text;
  }
  state.rendered = lineEnd + 1;
  return text.slice(0, lineEnd + 1);
}

// The end of a streaming text not rendered yet, shown as it is.
function Unrendered({ text }: { text: string }) {
  const shown = text.length > PLAIN_MAX_CHARS ? `…${text.slice(text.length - PLAIN_MAX_CHARS)}` : text;
  return (
    <p className="md-unrendered" style={{ whiteSpace: "pre-wrap" }}>
      {shown}
    </p>
  );
}

interface BodyOptions {
  fade: boolean;
  components: Components;
  key: string;
}

// The top-level nodes of a piece's rendering, which separates them with line breaks, or null
// when its children are not laid out that way.
function blocksOf(node: ReactNode): ReactNode[] | null {
  if (!isValidElement<{ children?: ReactNode }>(node)) return null;
  const children = node.props.children;
  const list = Array.isArray(children) ? children : [children];
  const blocks: ReactNode[] = [];
  for (let i = 0; i < list.length; i++) {
    if (i % 2 === 0) blocks.push(list[i]);
    else if (list[i] !== "\n") return null;
  }
  return blocks;
}

// A piece that is one fenced code block, as the parser would render it: the same code element
// handed to the same block component, so the page does not change when the parser takes over.
function fencePiece(fence: SoleFence, kind: PieceKind, components: Components): RenderedPiece<ReactNode> {
  const Pre = components.pre as (props: Record<string, unknown>) => ReactNode;
  const live = kind === "growing" && fence.endsAtFence;
  const data = { code: fence.code, language: fence.language, ...(live ? { live } : {}) };
  const block = createElement(Pre, { node: { type: "element", tagName: "pre", properties: {}, children: [], data } });
  return { node: createElement(Fragment, null, block), blocks: [block], facts: { starts: [0], definitions: false } };
}

function renderPiece(source: string, first: number, kind: PieceKind, options: BodyOptions, marks: FadeMarks): RenderedPiece<ReactNode> {
  const fence = soleFence(source);
  if (fence) return fencePiece(fence, kind, options.components);
  const cacheable = kind === "block" && !options.fade;
  const cacheKey = `block:${options.key}\u0000${source}`;
  if (cacheable) {
    const hit = blockCache.get(cacheKey);
    if (hit !== undefined) return hit;
  }
  const facts: PieceFacts = { starts: [], definitions: false };
  const node = Markdown({
    children: source,
    remarkPlugins: [remarkGfm, [remarkMath, { singleDollarTextMath: true }], [remarkBodyTree, facts, source]],
    rehypePlugins: [formulas, ...(options.fade ? [rehypeFade(marks, first)] : []), ...(kind === "growing" ? [rehypeLiveCode(source.length)] : [])],
    components: options.components,
    skipHtml: false,
    urlTransform,
  });
  const piece = { node, blocks: blocksOf(node), facts };
  if (cacheable) blockCache.set(cacheKey, piece, cacheKey.length);
  return piece;
}

// A block keeps its node in the page while the pieces around it change: its key is where it
// begins in the source.
function placeBlock(node: ReactNode, start: number): ReactNode {
  return isValidElement(node) ? cloneElement(node, { key: `b${start}` }) : node;
}

// The blocks side by side, separated by line breaks as a rendering of the whole text is.
function joinBlocks(nodes: ReactNode[]): ReactNode[] {
  const out: ReactNode[] = [];
  nodes.forEach((node, i) => {
    if (i > 0) out.push("\n");
    out.push(node);
  });
  return out;
}

// The blocks of a long body still streaming: the first `finished.length` nodes are its finished
// blocks (`finished` their source lengths), the rest the tail's.
interface StreamingBlocks {
  nodes: ReactNode[];
  finished: readonly number[];
}

function renderBody(state: BodyState, text: string, complete: boolean, options: BodyOptions): ReactNode | StreamingBlocks {
  const shared = complete && !options.fade;
  const bodyKey = `${options.key}\u0000${text}`;
  if (shared) {
    const hit = bodyCache.get(bodyKey);
    if (hit !== undefined) return hit;
  }
  state.math = needsMathPreparation(text);
  const repaired = complete ? text : repairUnfinished(text);
  const source = state.math ? prepareMath(repaired) : repaired;
  const nodes = state.split.render(source, text, complete, options.key, (piece, first, kind) => renderPiece(piece, first, kind, options, state.marks));
  if (!complete && text.length >= CHUNKED_MIN_CHARS) return { nodes, finished: state.split.finishedLengths() };
  const body = joinBlocks(nodes);
  if (shared) bodyCache.set(bodyKey, body, bodyKey.length);
  return body;
}

function isStreamingBlocks(body: unknown): body is StreamingBlocks {
  return typeof body === "object" && body !== null && !isValidElement(body) && !Array.isArray(body) && "finished" in body;
}

// A finished body this long is cut into chunks that render exactly the blocks the whole body
// does; only the chunks near the scrolled view are rendered (once rendered, a chunk stays), the
// others are boxes of an estimated height. A conversation opens at its end, so the last chunk is
// rendered first. The page's own find reaches only the rendered chunks.
export const CHUNKED_MIN_CHARS = 60_000;
const CHUNK_CHARS = 4_000;
// Height of a line of body text (15 px at line height 1.7) for the box of a chunk not rendered
// yet, and the characters that fill a line of the text column.
const LINE_PX = 25.5;
const LINE_CHARS = 90;

function estimatedPx(chunk: string): number {
  let lines = 0;
  let at = 0;
  while (at <= chunk.length) {
    const end = chunk.indexOf("\n", at);
    const length = (end < 0 ? chunk.length : end) - at;
    lines += Math.max(1, Math.ceil(length / LINE_CHARS));
    if (end < 0) break;
    at = end + 1;
  }
  return lines * LINE_PX;
}

function ChunkedBody({ chunks, options, marks }: { chunks: readonly string[]; options: BodyOptions; marks: FadeMarks }) {
  const heights = useMemo(() => chunks.map(estimatedPx), [chunks]);
  // Each chunk is rendered once and kept here: the shared cache holds less than a body this long.
  const rendered = useMemo(() => new Array<ReactNode>(chunks.length), [chunks, options]);
  const { isNear, observe } = useNearItems((k) => k === chunks.length - 1);
  const nodes: ReactNode[] = [];
  for (let i = 0; i < chunks.length; i++) {
    if (rendered[i] === undefined && isNear(i)) rendered[i] = renderPiece(chunks[i]!, i, "block", options, marks).node;
    if (i > 0) nodes.push("\n");
    nodes.push(
      rendered[i] !== undefined ? (
        <div key={i} ref={observe} data-item={i} className="md-chunk">
          {rendered[i]}
        </div>
      ) : (
        <div key={i} ref={observe} data-item={i} className="md-chunk md-pending" style={{ height: heights[i] }} />
      ),
    );
  }
  return <>{nodes}</>;
}

// A long body still streaming: its finished blocks in groups of about a chunk's size, a group
// away from the view a box of the height it had when the page last reported on it, so that the
// page holds, and lays out, only the part of the answer near the view and the growing tail.
function StreamingGroups({ blocks }: { blocks: StreamingBlocks }) {
  const { nodes, finished } = blocks;
  const groups: Array<{ from: number; to: number }> = [];
  let from = 0;
  let size = 0;
  for (let i = 0; i < finished.length; i++) {
    size += finished[i]!;
    if (size < CHUNK_CHARS) continue;
    groups.push({ from, to: i + 1 });
    from = i + 1;
    size = 0;
  }
  const { isNear, observe, heightOf } = useNearItems(() => true);
  const out: ReactNode[] = groups.map(({ from, to }, k) => {
    const height = heightOf(k);
    return isNear(k) || height === undefined ? (
      <div key={k} ref={observe} data-item={k} className="md-chunk">
        {joinBlocks(nodes.slice(from, to))}
      </div>
    ) : (
      <div key={k} ref={observe} data-item={k} className="md-chunk md-pending" style={{ height }} />
    );
  });
  out.push(
    <div key="tail" className="md-chunk">
      {joinBlocks(nodes.slice(from))}
    </div>,
  );
  return <>{joinBlocks(out)}</>;
}

export default function MarkdownRenderer(props: MarkdownBodyProps) {
  const { text, caret, fade = false, complete = false, className, onOpenFile, citation } = props;
  const state = useRef<BodyState | null>(null);
  if (!state.current) {
    const made: BodyState = { split: new BlockSplit<ReactNode>((settled) => (made.math ? prepareMath(settled) : settled), placeBlock), marks: new FadeMarks(), math: true, rendered: 0 };
    state.current = made;
  }
  const components = useMemo(() => buildComponents(onOpenFile, citation), [onOpenFile, citation]);
  const options = useMemo<BodyOptions>(() => ({ fade, components, key: `${fade ? 1 : 0}:${idOf(onOpenFile)}:${idOf(citation)}` }), [fade, components, onOpenFile, citation]);
  const chunks = useMemo(() => {
    if (!complete || fade || text.length < CHUNKED_MIN_CHARS) return null;
    const cut = chunkMarkdown(prepareMath(text), CHUNK_CHARS);
    return cut && cut.length > 1 ? cut : null;
  }, [text, complete, fade]);
  // Moves a streaming text that is ahead of its rendering on, an update at a time.
  const [catchUp, setCatchUp] = useState(0);
  const part = useMemo(() => {
    if (chunks) return null;
    const shown = complete ? text : renderedPart(state.current!, text);
    return { body: renderBody(state.current!, shown, complete, options), rest: text.slice(shown.length) };
    // `catchUp` renders the next part of a text that has not changed.
  }, [chunks, text, complete, options, catchUp]);
  const behind = part !== null && part.rest !== "";
  useEffect(() => {
    if (!behind) return;
    const timer = setTimeout(() => setCatchUp((n) => n + 1), 0);
    return () => clearTimeout(timer);
  }, [behind, catchUp, text]);
  const body = part?.body;
  return (
    <div className={["md-body", className, caret ? "md-caret" : ""].filter(Boolean).join(" ")} data-complete={complete ? "" : undefined}>
      {chunks ? <ChunkedBody chunks={chunks} options={options} marks={state.current.marks} /> : isStreamingBlocks(body) ? <StreamingGroups blocks={body} /> : body}
      {behind ? <Unrendered text={part.rest} /> : null}
    </div>
  );
}
