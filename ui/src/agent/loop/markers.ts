// The markers inside the draft's content: tool calls and turn events as self-closed elements
// on a paragraph of their own. Attribute values are escaped, so model text never becomes
// markup of its own; the draft is data, and rendering sanitises it later.

const ARG_KEYS = ["query", "url", "command", "filename", "path"] as const;

export function escapeAttr(value: string): string {
  return value.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/\r\n|\r|\n/g, " ");
}

export function markerArg(args: Record<string, unknown>): string | undefined {
  for (const key of ARG_KEYS) {
    const v = args[key];
    if (typeof v === "string" && v !== "") return v;
  }
  return undefined;
}

export function toolMarker(id: string, name: string, args: Record<string, unknown>, count?: number): string {
  const arg = markerArg(args);
  let out = `<tool_use id="${escapeAttr(id)}" name="${escapeAttr(name)}"`;
  if (arg !== undefined) out += ` arg="${escapeAttr(arg)}"`;
  if (count !== undefined) out += ` count="${count}"`;
  return out + " />";
}

export function turnEventMarker(id: string): string {
  return `<turn_event id="${escapeAttr(id)}" />`;
}

// Appends a marker as its own paragraph: a blank line before and after.
export function withParagraph(content: string, marker: string): string {
  const trimmed = content.replace(/\n+$/, "");
  return trimmed === "" ? `${marker}\n\n` : `${trimmed}\n\n${marker}\n\n`;
}

// What of a stored answer the model sees again: the text without reasoning and markers.
export function visibleText(content: string): string {
  return content
    .replace(/<think>[\s\S]*?(<\/think>|$)/g, "")
    .replace(/<(tool_use|turn_event)\b[^>]*\/>/g, "")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

// Closes a think block left open by an interrupted run.
export function closeThink(content: string): string {
  const open = content.lastIndexOf("<think>");
  return open >= 0 && content.indexOf("</think>", open) < 0 ? `${content}</think>\n\n` : content;
}
