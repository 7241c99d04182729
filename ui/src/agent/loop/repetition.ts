// Watches a streamed text for a model that repeats itself: a window of the latest text, a
// look for a period every so many characters, three rules for how many repeats over how
// long a span are too many, and stricter minimums inside an open code fence.

export const WINDOW_CHARS = 16384;
export const CHECK_EVERY = 1024;
export const PROBE_CHARS = 48;

interface Rule {
  repeats: number;
  span: number;
  minPeriod: number;
  digits: boolean;
}

const RULES: readonly Rule[] = [
  { repeats: 20, span: 3000, minPeriod: 1, digits: false },
  { repeats: 5, span: 6000, minPeriod: 256, digits: false },
  { repeats: 60, span: 6000, minPeriod: 1, digits: true },
];
const MIN_SPAN = 3000;
const HAS_DIGIT = /[0-9]/;
const FENCE_FACTOR = 4;

export interface Repetition {
  period: number;
  repeats: number;
  span: number;
  snippet: string;
}

function findPeriod(text: string): { period: number; span: number } | null {
  if (text.length <= PROBE_CHARS) return null;
  const probe = text.slice(-PROBE_CHARS);
  const at = text.lastIndexOf(probe, text.length - PROBE_CHARS - 1);
  if (at < 0) return null;
  const period = text.length - PROBE_CHARS - at;
  let i = text.length - 1;
  while (i - period >= 0 && text.charCodeAt(i) === text.charCodeAt(i - period)) i--;
  return { period, span: text.length - 1 - i };
}

export class RepetitionDetector {
  private window = "";
  private fences = 0;
  private sinceCheck = 0;
  private carry = "";
  private pieces: string[] = [];

  // Feeds new text; answers the repetition when one of the rules fires.
  push(piece: string): Repetition | null {
    this.countFences(piece);
    // Pieces wait until the next check: cutting the window on every piece would copy it each time.
    this.pieces.push(piece);
    this.sinceCheck += piece.length;
    if (this.sinceCheck < CHECK_EVERY) return null;
    this.sinceCheck = 0;
    return this.check();
  }

  private countFences(piece: string): void {
    const text = this.carry + piece;
    let from = 0;
    for (;;) {
      const at = text.indexOf("```", from);
      if (at < 0) break;
      this.fences++;
      from = at + 3;
    }
    this.carry = text.slice(Math.max(from, text.length - 2));
  }

  check(): Repetition | null {
    if (this.pieces.length > 0) {
      this.window = (this.window + this.pieces.join("")).slice(-WINDOW_CHARS);
      this.pieces = [];
    }
    const factor = this.fences % 2 === 1 ? FENCE_FACTOR : 1;
    if (this.window.length < MIN_SPAN * factor) return null;
    const plain = findPeriod(this.window);
    // Without digits in the window the digit-blind look would find the same period again.
    const digits = HAS_DIGIT.test(this.window) ? findPeriod(this.window.replace(/[0-9]/g, "0")) : plain;
    for (const rule of RULES) {
      const found = rule.digits ? digits : plain;
      if (!found || found.period < rule.minPeriod) continue;
      const repeats = Math.floor(found.span / found.period);
      if (repeats >= rule.repeats * factor && found.span >= rule.span * factor) {
        const start = this.window.length - found.span;
        return { period: found.period, repeats, span: found.span, snippet: this.window.slice(start, start + 40) };
      }
    }
    return null;
  }
}

// The text cut back so that the repeated tail keeps two periods.
export function cutRepetition(text: string, hit: Repetition): string {
  const drop = Math.max(0, hit.span - 2 * hit.period);
  return text.slice(0, text.length - drop);
}
