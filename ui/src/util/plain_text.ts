// Whether an outside value is one short line of text: an id, a path or an address a tool or an
// address bar produced, never a control character or an unbounded blob.
const CONTROL = /[\u0000-\u001f\u007f]/;

export function isPlainLine(v: unknown, maxChars: number): v is string {
  return typeof v === "string" && v.trim() !== "" && v.length <= maxChars && !CONTROL.test(v);
}
