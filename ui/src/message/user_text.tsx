// A user's message as sent: its text with each file reference ("@path", "@path:L3-L9") shown
// as a chip with the file's readable name, the full path in its tooltip.
import { FileText } from "lucide-react";
import type { ReactNode } from "react";
import { findReferences, type ReferenceToken } from "../composer/reference_token";

// A stored attachment's name carries "att-", its time as 14 digits and "-" in front.
const STORED_PREFIX = /^att-\d{14}-/;

export function referenceLabel(token: Pick<ReferenceToken, "path" | "range">): string {
  const name = token.path.replace(/\/+$/, "").split("/").pop() || token.path;
  const readable = name.replace(STORED_PREFIX, "") || name;
  if (!token.range) return readable;
  return token.range.end ? `${readable}:${token.range.start}-${token.range.end}` : `${readable}:${token.range.start}`;
}

export function UserText({ text }: { text: string }) {
  const parts: ReactNode[] = [];
  let at = 0;
  for (const token of findReferences(text)) {
    if (token.index > at) parts.push(text.slice(at, token.index));
    parts.push(
      <span key={token.index} className="mx-0.5 inline-flex max-w-full items-center gap-1 rounded-md bg-white/70 px-1.5 py-px align-baseline text-[0.9em] dark:bg-zinc-900/60"
        title={text.slice(token.index + 1, token.index + token.length)} data-file-ref={token.path}>
        <FileText size={12} aria-hidden className="shrink-0 opacity-70" />
        <span className="truncate">{referenceLabel(token)}</span>
      </span>,
    );
    at = token.index + token.length;
  }
  if (at < text.length) parts.push(text.slice(at));
  return <>{parts}</>;
}
