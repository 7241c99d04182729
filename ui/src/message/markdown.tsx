// The Markdown body of assistant messages, plan reviews, shared items and skill texts. The
// renderer loads on first use and is shared; until then the text shows as one paragraph that
// keeps its line breaks, with the same body style and caret.
import "./message.css";
import { lazy, Suspense, type ReactNode } from "react";

export interface MarkdownBodyProps {
  text: string;
  // Show the streaming caret after the text.
  caret?: boolean;
  // Let newly arrived text fade in.
  fade?: boolean;
  // The text is final (no repair of unfinished Markdown at its end).
  complete?: boolean;
  className?: string;
  // Opens a workspace file named by a link; without it file links show as plain text.
  onOpenFile?: (path: string, line?: number) => void;
  // Turns a citation reference into its source's chip; null leaves the link as it is.
  citation?: (href: string, children: ReactNode) => ReactNode | null;
}

const Renderer = lazy(() => import("./renderer"));

// The plain stand-in shows at most the end of a long text: laying out megabytes as one
// paragraph would hold the page longer than the renderer takes to arrive.
export const PLAIN_MAX_CHARS = 20_000;

export function PlainBody({ text, caret, className }: Pick<MarkdownBodyProps, "text" | "caret" | "className">) {
  const shown = text.length > PLAIN_MAX_CHARS ? `…${text.slice(text.length - PLAIN_MAX_CHARS)}` : text;
  return (
    <div className={["md-body", className, caret ? "md-caret" : ""].filter(Boolean).join(" ")} data-plain="">
      <p style={{ whiteSpace: "pre-wrap" }}>{shown}</p>
    </div>
  );
}

export function MarkdownBody(props: MarkdownBodyProps) {
  return (
    <Suspense fallback={<PlainBody text={props.text} caret={props.caret} className={props.className} />}>
      <Renderer {...props} />
    </Suspense>
  );
}

// Starts loading the renderer ahead of the first message, for example when a conversation opens.
export function preloadMarkdownRenderer(): Promise<unknown> {
  return import("./renderer");
}
