// Code highlighting with TextMate grammars and colour themes (Shiki). The regular-expression
// engine is Shiki's JavaScript one, so no WebAssembly is needed; the highlighter and each
// grammar load on first use and are shared by every code block. The work runs in a dedicated
// worker: a grammar's first use compiles hundreds of expressions in one go (seconds for
// TypeScript in JavaScriptCore), which no slicing on the page thread can break up. Where no
// worker runs (or it failed), a block is tokenized on the page in slices of lines, each
// continuing from the grammar state the one before left, with the page thread given back
// between slices.
import type { HighlighterCore, ThemedToken } from "shiki/core";
import { BoundedCache } from "./bounded_cache";

export const LIGHT_THEME = "github-light";
export const DARK_THEME = "github-dark";
// Past this size a block is shown plain: its tokens would cost more memory than colours are worth.
export const HIGHLIGHT_MAX_CHARS = 1_000_000;
// Lines tokenized in one go before the page thread is given back.
// JavaScriptCore runs the grammars' expressions at a few milliseconds a line.
export const SLICE_LINES = 16;
const LINE_MAX_CHARS = 5_000;
// A line that runs out of time leaves the grammar in its middle state for the next lines, so
// the limit only stops runaway patterns; the first use of a grammar compiles its patterns in a
// warm-up pass that is not counted against any block.
const LINE_TIME_LIMIT_MS = 1_000;
// JavaScriptCore treats a pattern whose optional first group starts with "^" as anchored at
// the start, so "(^[ \t]+)?(//)" never finds a comment after code. The same assertion written
// as a lookbehind is searched everywhere by every engine.
const START_OF_INPUT = "(?<![\\s\\S])";

export function withSearchableStart(source: string): string {
  let out = "";
  let classDepth = 0;
  for (let i = 0; i < source.length; i++) {
    const c = source[i]!;
    if (c === "\\") {
      out += c + (source[i + 1] ?? "");
      i++;
    } else if (c === "[") {
      classDepth++;
      out += c;
    } else if (c === "]" && classDepth > 0) {
      classDepth--;
      out += c;
    } else if (c === "^" && classDepth === 0) {
      out += START_OF_INPUT;
    } else {
      out += c;
    }
  }
  return out;
}

function searchableRegExp(engine: typeof import("shiki/engine/javascript"), target: "auto") {
  return (pattern: string): RegExp => {
    const regex = engine.defaultJavaScriptRegexConstructor(pattern, { target });
    // Only plain expressions are rewritten; emulated ones keep their own behaviour.
    if (regex.constructor !== RegExp || !regex.source.includes("^")) return regex;
    try {
      return new RegExp(withSearchableStart(regex.source), regex.flags);
    } catch {
      return regex;
    }
  };
}

const WARM_UP_SAMPLE = "a = 1 // b\n\"c\" 'd' /* e */ # f";

export interface HighlightedToken {
  content: string;
  // The light colour, and the dark one as the custom property "--shiki-dark".
  style: Record<string, string>;
}

// Highlighted blocks by language and code, so that a block shown again (a message scrolled back
// into view, a body remounted) shows its colours at once instead of tokenizing again.
const MAX_CACHED_BLOCKS = 500;
const MAX_CACHED_CHARS = 2_000_000;
const highlighted = new BoundedCache<HighlightedToken[][] | null>(MAX_CACHED_BLOCKS, MAX_CACHED_CHARS);
const cacheKey = (code: string, language: string) => `${language}\u0000${code}`;

let highlighter: Promise<HighlighterCore> | null = null;
const languages = new Map<string, Promise<string | null>>();

function loadHighlighter(): Promise<HighlighterCore> {
  highlighter ??= (async () => {
    // The two themes by path, so the bundle does not carry every theme Shiki ships.
    const [{ createHighlighterCore }, engine, light, dark] = await Promise.all([
      import("shiki/core"),
      import("shiki/engine/javascript"),
      import("shiki/themes/github-light.mjs"),
      import("shiki/themes/github-dark.mjs"),
    ]);
    return createHighlighterCore({
      themes: [light.default, dark.default],
      langs: [],
      engine: engine.createJavaScriptRegexEngine({ forgiving: true, regexConstructor: searchableRegExp(engine, "auto") }),
    });
  })();
  return highlighter;
}

// Loads the grammar of a fence's language name; null when no grammar knows it.
async function loadLanguage(core: HighlighterCore, name: string): Promise<string | null> {
  const id = name.trim().toLowerCase();
  if (!id || !/^[a-z0-9+#._-]{1,40}$/.test(id)) return null;
  let pending = languages.get(id);
  if (!pending) {
    pending = (async () => {
      const { bundledLanguages } = await import("shiki/langs");
      const load = (bundledLanguages as Record<string, (() => Promise<{ default: unknown }>) | undefined>)[id];
      if (!Object.prototype.hasOwnProperty.call(bundledLanguages, id) || !load) return null;
      const grammar = await load();
      await core.loadLanguage(grammar.default as Parameters<HighlighterCore["loadLanguage"]>[0]);
      core.codeToTokens(WARM_UP_SAMPLE, { lang: id, theme: LIGHT_THEME, tokenizeTimeLimit: 0 });
      return id;
    })().catch(() => null);
    languages.set(id, pending);
  }
  return pending;
}

function toToken(token: ThemedToken): HighlightedToken {
  return { content: token.content, style: { ...(token.htmlStyle ?? (token.color ? { color: token.color } : {})) } };
}

// The lines of tokens of a block already highlighted (null: it is shown plain), or undefined
// when the block has not been highlighted yet.
export function cachedHighlight(code: string, language: string): HighlightedToken[][] | null | undefined {
  return highlighted.get(cacheKey(code, language));
}

// The lines of tokens of a code block, or null when it is shown plain (unknown language, too
// large, or the highlighter could not load).
export async function highlightCode(code: string, language: string): Promise<HighlightedToken[][] | null> {
  const known = cachedHighlight(code, language);
  if (known !== undefined) return known;
  const lines = await tokenize(code, language);
  highlighted.set(cacheKey(code, language), lines, code.length + language.length);
  return lines;
}

interface WorkerReply {
  id: number;
  lines: HighlightedToken[][] | null;
}

let worker: Worker | null = null;
let workerFailed = false;
let nextRequest = 1;
const waiting = new Map<number, { resolve: (lines: HighlightedToken[][] | null) => void; reject: (e: Error) => void }>();

function highlightWorker(): Worker | null {
  if (worker || workerFailed || typeof Worker === "undefined") return worker;
  try {
    worker = new Worker(new URL("./highlight_worker.ts", import.meta.url), { type: "module" });
  } catch {
    workerFailed = true;
    return null;
  }
  worker.onmessage = (e: MessageEvent<WorkerReply>) => {
    const request = waiting.get(e.data.id);
    waiting.delete(e.data.id);
    request?.resolve(e.data.lines);
  };
  worker.onerror = () => giveUpWorker();
  return worker;
}

// A worker that failed is not tried again; what it still owed is done on the page.
function giveUpWorker(): void {
  workerFailed = true;
  worker?.terminate();
  worker = null;
  for (const request of waiting.values()) request.reject(new Error("the highlighting worker stopped"));
  waiting.clear();
}

async function tokenize(code: string, language: string): Promise<HighlightedToken[][] | null> {
  if (code.length > HIGHLIGHT_MAX_CHARS || !language.trim()) return null;
  const w = highlightWorker();
  if (w) {
    try {
      return await new Promise<HighlightedToken[][] | null>((resolve, reject) => {
        const id = nextRequest++;
        waiting.set(id, { resolve, reject });
        w.postMessage({ id, code, language });
      });
    } catch {
      // Falls through to the page.
    }
  }
  return tokenizeLines(code, language, yieldToPage);
}

const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// The lines of `code` in slices of `sliceLines`, each ending with its line break except the last.
export function lineSlices(code: string, sliceLines: number): string[] {
  const slices: string[] = [];
  let from = 0;
  while (from <= code.length) {
    let at = from;
    for (let n = 0; n < sliceLines; n++) {
      const end = code.indexOf("\n", at);
      if (end < 0) {
        at = code.length + 1;
        break;
      }
      at = end + 1;
    }
    if (at > code.length) {
      slices.push(code.slice(from));
      break;
    }
    slices.push(code.slice(from, at - 1));
    from = at;
  }
  return slices;
}

// The lines of tokens of `code`, in slices of lines; `pause` runs between slices (on the page,
// it gives the thread back).
export async function tokenizeLines(code: string, language: string, pause?: () => Promise<void>): Promise<HighlightedToken[][] | null> {
  if (code.length > HIGHLIGHT_MAX_CHARS) return null;
  try {
    const core = await loadHighlighter();
    const lang = await loadLanguage(core, language);
    if (!lang) return null;
    const lines: HighlightedToken[][] = [];
    let grammarState: ReturnType<HighlighterCore["codeToTokens"]>["grammarState"];
    const slices = lineSlices(code, SLICE_LINES);
    for (let i = 0; i < slices.length; i++) {
      if (i > 0 && pause) await pause();
      const result = core.codeToTokens(slices[i]!, {
        lang,
        themes: { light: LIGHT_THEME, dark: DARK_THEME },
        defaultColor: "light",
        tokenizeMaxLineLength: LINE_MAX_CHARS,
        tokenizeTimeLimit: LINE_TIME_LIMIT_MS,
        ...(grammarState ? { grammarState } : {}),
      });
      grammarState = result.grammarState;
      for (const line of result.tokens) lines.push(line.map(toToken));
    }
    return lines;
  } catch {
    return null;
  }
}
