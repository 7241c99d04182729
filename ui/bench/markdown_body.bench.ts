// @vitest-environment jsdom
// The cost of answer bodies in the interface's own renderer (React into jsdom), in CPU time of
// this process: the conversation bench's answer mounted as many distinct bodies (the first
// showing of each), the same answer mounted again and again (a list remounting its rows), and a
// stream of 10,000 numbered words updated once per 33 words (one frame at 2,000 words a second),
// per update. Prints a table; there is no goal here, the figures go next to the real-window
// bench's in bench/README.md.
// Run: npx vitest run --config bench/vitest.config.ts bench/markdown_body.bench.ts
import { readFileSync } from "node:fs";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { beforeAll, it } from "vitest";
import { initI18n } from "../src/i18n";
import { LONG_ANSWER } from "../src/conversation/harness/scenes";
import { MarkdownBody, preloadMarkdownRenderer } from "../src/message/markdown";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The answer of bench/conversation/conversation_bench.py, as the interface's long scene holds it.
const ANSWER = LONG_ANSWER;

const BODIES = Number(process.env.VEK_BENCH_BODIES ?? 300);
const WORDS = 10_000;
const WORDS_PER_UPDATE = 33;

function cpuMs(): number {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor((s.length - 1) / 2)]!;
}

function percentile(xs: number[], p: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(p * (s.length - 1))]!;
}

// Mounts each text in a root of its own (as a list shows rows), then unmounts them all.
function mountAll(texts: string[]): number {
  const place = document.createElement("div");
  document.body.append(place);
  const roots = texts.map(() => createRoot(place.appendChild(document.createElement("div"))));
  const start = cpuMs();
  act(() => texts.forEach((text, i) => roots[i]!.render(createElement(MarkdownBody, { text, complete: true }))));
  const spent = cpuMs() - start;
  act(() => roots.forEach((r) => r.unmount()));
  place.remove();
  return spent;
}

function word(i: number): string {
  return `w${String(i).padStart(6, "0")}${(i + 1) % 50 === 0 ? "\n\n" : " "}`;
}

beforeAll(async () => {
  await initI18n();
  await preloadMarkdownRenderer();
  // One body first, so that lazy parts (KaTeX fonts, the renderer's modules) are loaded.
  mountAll([`${ANSWER} warm`]);
});

// Code highlighting runs after the render, in promises: let it finish outside the measured parts.
const settle = () => new Promise((r) => setTimeout(r, 1000));

it("renders answer bodies", async () => {
  const rows: string[] = [];
  await settle();
  const distinct = mountAll(Array.from({ length: BODIES }, (_, i) => `${ANSWER} (${i})`));
  rows.push(`distinct bodies, first showing: ${(distinct / BODIES).toFixed(2)} ms CPU per body (${BODIES} bodies)`);
  await settle();
  const same = mountAll(Array.from({ length: BODIES }, () => ANSWER));
  rows.push(`the same body mounted ${BODIES} times: ${(same / BODIES).toFixed(2)} ms CPU per body`);

  await settle();
  const place = document.createElement("div");
  document.body.append(place);
  const root = createRoot(place);
  let text = "";
  const updates: number[] = [];
  for (let i = 0; i < WORDS; i++) {
    text += word(i);
    if ((i + 1) % WORDS_PER_UPDATE !== 0 && i + 1 < WORDS) continue;
    const start = cpuMs();
    act(() => root.render(createElement(MarkdownBody, { text, caret: true, fade: true, complete: false })));
    updates.push(cpuMs() - start);
  }
  const finish = cpuMs();
  act(() => root.render(createElement(MarkdownBody, { text, complete: true })));
  const last = cpuMs() - finish;
  act(() => root.unmount());
  place.remove();
  const tail = updates.slice(-50);
  rows.push(
    `stream of ${WORDS} words, ${updates.length} updates: per update median ${median(updates).toFixed(2)} ms, p99 ${percentile(updates, 0.99).toFixed(2)} ms, ` +
      `max ${Math.max(...updates).toFixed(2)} ms; last 50 updates median ${median(tail).toFixed(2)} ms; the final render ${last.toFixed(1)} ms`,
  );
  rows.push(`load average: ${readFileSync("/proc/loadavg", "utf8").trim()}`);
  console.log(`\n${rows.join("\n")}\n`);
});
