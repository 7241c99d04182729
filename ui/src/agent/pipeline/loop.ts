// A model that keeps making the same call and getting the same answer: three in a row is a
// loop. The first report stands for the rest of the run.
import { t } from "../../i18n";

export const LOOP_REPEATS = 3;
const CONTENT_KEY_CHARS = 2000;

export interface LoopReport {
  tool: string;
  repeats: number;
  note: string;
}

export class LoopDetector {
  private lastKey: string | null = null;
  private count = 0;
  private first: LoopReport | null = null;

  get report(): LoopReport | null {
    return this.first;
  }

  observe(name: string, args: Record<string, unknown>, content: string): LoopReport | null {
    const key = [name, JSON.stringify(args), content.slice(0, CONTENT_KEY_CHARS)].join("|");
    this.count = key === this.lastKey ? this.count + 1 : 1;
    this.lastKey = key;
    if (this.count < LOOP_REPEATS) return null;
    const report = { tool: name, repeats: this.count, note: t("runtime:loop.repeatedCall", { tool: name, repeats: this.count }) };
    this.first ??= report;
    return report;
  }
}
