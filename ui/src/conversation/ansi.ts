// Terminal output as styled runs: SGR bold, italic, underline, strike-through and colours (8
// base, 8 bright, 256 and 24-bit); every other escape sequence and BEL is dropped.
export interface AnsiStyle {
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  strike?: boolean;
  fg?: string;
  bg?: string;
}

export interface AnsiRun {
  text: string;
  style: AnsiStyle;
}

const BASE = ["#000000", "#cd3131", "#0dbc79", "#e5e510", "#2472c8", "#bc3fbc", "#11a8cd", "#e5e5e5"];
const BRIGHT = ["#666666", "#f14c4c", "#23d18b", "#f5f543", "#3b8eea", "#d670d6", "#29b8db", "#ffffff"];
const CUBE = [0, 95, 135, 175, 215, 255];
// CSI sequences, OSC strings (ended by BEL or ST), other two-byte escapes, and a lone BEL.
const ESCAPES = /\x1b\[([0-9;:?]*)([@-~])|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)?|\x1b[@-Z\\-_]|\x07/g;

function hex(n: number): string {
  return n.toString(16).padStart(2, "0");
}

export function color256(n: number): string {
  if (n < 8) return BASE[n]!;
  if (n < 16) return BRIGHT[n - 8]!;
  if (n < 232) {
    const i = n - 16;
    return `#${hex(CUBE[Math.floor(i / 36)]!)}${hex(CUBE[Math.floor(i / 6) % 6]!)}${hex(CUBE[i % 6]!)}`;
  }
  const g = 8 + (n - 232) * 10;
  return `#${hex(g)}${hex(g)}${hex(g)}`;
}

// An extended colour (38/48) starting at codes[i]; returns the colour and how many codes it used.
function extended(codes: number[], i: number): [string | undefined, number] {
  if (codes[i + 1] === 5 && codes[i + 2] !== undefined) return [color256(codes[i + 2]! & 255), 3];
  if (codes[i + 1] === 2 && codes[i + 4] !== undefined) return [`#${hex(codes[i + 2]! & 255)}${hex(codes[i + 3]! & 255)}${hex(codes[i + 4]! & 255)}`, 5];
  return [undefined, 1];
}

export function applySgr(style: AnsiStyle, params: string): AnsiStyle {
  const codes = params === "" ? [0] : params.split(/[;:]/).map((p) => (p === "" ? 0 : Number(p)));
  let s: AnsiStyle = { ...style };
  for (let i = 0; i < codes.length; i++) {
    const c = codes[i]!;
    if (c === 0) s = {};
    else if (c === 1) s.bold = true;
    else if (c === 3) s.italic = true;
    else if (c === 4) s.underline = true;
    else if (c === 9) s.strike = true;
    else if (c === 22) delete s.bold;
    else if (c === 23) delete s.italic;
    else if (c === 24) delete s.underline;
    else if (c === 29) delete s.strike;
    else if (c >= 30 && c <= 37) s.fg = BASE[c - 30];
    else if (c >= 90 && c <= 97) s.fg = BRIGHT[c - 90];
    else if (c >= 40 && c <= 47) s.bg = BASE[c - 40];
    else if (c >= 100 && c <= 107) s.bg = BRIGHT[c - 100];
    else if (c === 39) delete s.fg;
    else if (c === 49) delete s.bg;
    else if (c === 38 || c === 48) {
      const [colour, used] = extended(codes, i);
      if (colour) s[c === 38 ? "fg" : "bg"] = colour;
      i += used - 1;
    }
  }
  return s;
}

export function parseAnsi(input: string): AnsiRun[] {
  const runs: AnsiRun[] = [];
  let style: AnsiStyle = {};
  let last = 0;
  const push = (text: string) => {
    if (text === "") return;
    const prev = runs[runs.length - 1];
    if (prev && prev.style === style) prev.text += text;
    else runs.push({ text, style });
  };
  for (const m of input.matchAll(ESCAPES)) {
    push(input.slice(last, m.index));
    last = m.index! + m[0].length;
    if (m[2] === "m" && !m[1]!.startsWith("?")) style = applySgr(style, m[1]!);
  }
  push(input.slice(last));
  return runs;
}
