// Conversation titles: whitespace collapsed, trimmed and cut; for a draft or a first message the
// text is shortened first: a skill or MCP request prefix is cut off, chat attachments become
// their names and other @-references their short forms.

export const TITLE_MAX = 40;
export const DEFAULT_TITLE = "Local conversation";

// The request prefixes of every loaded language; placeholders match anything, shortest first.
export const DEFAULT_PREFIX_TEMPLATES = [
  'Use the "{{title}}" skill (skill id: {{id}}) to:',
  'Use the MCP server "{{name}}" to:',
];

const IMAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "heic", "tif", "tiff"]);
const ATTACHMENT = /^att-\d{14}-(.+)-[a-z0-9]{1,4}(\.[^./]+)?$/;
const PASTE = /^paste-\d{14}-(.+)$/;
const LINE_REF = /^(.*?):(\d+(?:-\d+)?)$/;
const REFERENCE = /@(?:"([^"\r\n]+)"((?::L\d+(?:-L\d+)?)?)|(\S+))/g;

export function conversationTitle(text: string): string {
  const t = text.replace(/\s+/g, " ").trim().slice(0, TITLE_MAX);
  return t || DEFAULT_TITLE;
}

function templateRegex(template: string): RegExp {
  const parts = template.split(/\{\{\w+\}\}/);
  const escaped = parts.map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
  return new RegExp("^\\s*" + escaped.join("(.+?)"), "s");
}

function cutPrefix(text: string, templates: string[]): string {
  for (const template of templates) {
    const m = templateRegex(template).exec(text);
    if (!m) continue;
    const rest = text.slice(m[0].length);
    return rest.trim() ? rest : (m[1] ?? "");
  }
  return text;
}

function baseName(path: string): string {
  const segments = path.replace(/\\/g, "/").split("/").filter((s) => s.length > 0);
  return segments[segments.length - 1] ?? path;
}

function attachmentName(base: string): string | null {
  const att = ATTACHMENT.exec(base);
  if (att) return att[1]! + (att[2] ?? "");
  const paste = PASTE.exec(base);
  if (paste) return paste[1]!;
  if (!base.startsWith("att-") && !base.startsWith("paste-")) return null;
  const ext = base.includes(".") ? base.split(".").pop()!.toLowerCase() : "";
  return IMAGE_EXTENSIONS.has(ext) ? "Image" : "Attachment";
}

function shortReference(ref: string): string {
  const line = LINE_REF.exec(ref);
  if (line) return `${baseName(line[1]!)}:${line[2]}`;
  if (ref.endsWith("/") || ref.endsWith("\\")) return baseName(ref) + "/";
  return baseName(ref);
}

// The title of a draft or of a conversation's first message.
export function deriveTitle(text: string, templates: string[] = DEFAULT_PREFIX_TEMPLATES): string {
  const names: string[] = [];
  // A path with blanks is written in double quotes ("@\"/a b/c.pdf\""); a line range as ":L3-L9".
  const body = cutPrefix(text, templates).replace(REFERENCE, (_m, quoted: string | undefined, range: string | undefined, plain: string | undefined) => {
    const ref = (quoted !== undefined ? quoted + (range ?? "") : plain!).replace(/:L(\d+)(?:-L(\d+))?$/, (_r, a: string, b?: string) => `:${a}${b ? `-${b}` : ""}`);
    const attachment = attachmentName(baseName(LINE_REF.exec(ref)?.[1] ?? ref));
    if (attachment !== null) {
      names.push(attachment);
      return " ";
    }
    return shortReference(ref);
  });
  if (!body.trim() && names.length > 0) return conversationTitle(names.join(" "));
  return conversationTitle(body);
}
