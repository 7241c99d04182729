// A fenced code block: the language, a copy control and highlighted lines (plain while the block
// is still arriving, until the grammar is there, or for languages no grammar knows). No line
// numbers, no download. A long block keeps only the lines near the view in the page; the copy
// control copies all of it.
import { Check, Copy } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { t } from "../i18n";
import { tryWriteClipboardText } from "../util/clipboard";
import { AllLines, WindowedLines, WINDOWED_MIN_LINES } from "./code_lines";
import { cachedHighlight, highlightCode, type HighlightedToken } from "./highlight";

export const COPIED_FEEDBACK_MS = 1500;

export function CopyButton({ text, label, className }: { text: string; label: string; className?: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = async () => {
    if (!(await tryWriteClipboardText(text))) return;
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_FEEDBACK_MS);
  };
  return (
    <button type="button" className={className ?? "md-copy"} data-action="copy" aria-label={label} title={label} onClick={() => void copy()}>
      {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
      <span>{copied ? t("message:body.copied") : label}</span>
    </button>
  );
}

// A block still being written stays plain: tokenizing it again on every arrival would cost more
// than the colours are worth. Once it is finished its colours come from the cache when known.
export function useHighlight(code: string, language: string, live: boolean): HighlightedToken[][] | null {
  const [lines, setLines] = useState<{ key: string; lines: HighlightedToken[][] | null } | null>(null);
  const key = `${language}\u0000${code}`;
  // Until the new text is highlighted the last result would show old text: show it plain.
  const known = lines?.key === key ? lines.lines : live || !language ? null : cachedHighlight(code, language);
  const pending = known === undefined;
  useEffect(() => {
    if (!pending) return;
    let on = true;
    void highlightCode(code, language).then((result) => {
      if (on) setLines({ key, lines: result });
    });
    return () => {
      on = false;
    };
  }, [code, language, key, pending]);
  return known ?? null;
}

// `live`: the block is still arriving (shown plain until it is finished).
export function CodeBlock({ code, language, live = false }: { code: string; language: string; live?: boolean }) {
  const lines = useMemo(() => code.split("\n"), [code]);
  const windowed = lines.length >= WINDOWED_MIN_LINES;
  // A long block is highlighted a slab at a time, as its slabs come near the view.
  const tokens = useHighlight(code, language, live || windowed);
  return (
    <div className="md-code" data-language={language || undefined}>
      <div className="md-code-head">
        <span className="md-code-lang">{language || "text"}</span>
        <CopyButton text={code} label={t("message:body.copyCode")} />
      </div>
      <pre className="md-code-body">
        <code className={windowed ? "md-code-slabs" : undefined}>{!windowed ? <AllLines code={code} tokens={tokens} /> : <WindowedLines lines={lines} language={language} live={live} />}</code>
      </pre>
    </div>
  );
}
