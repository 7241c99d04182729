import { it } from "vitest";
import { codeAnswer } from "./long_answer/answers";
import { highlightCode } from "../src/message/highlight";
it("hl", async () => {
  const text = codeAnswer();
  const code = text.slice(text.indexOf("```ts\n") + 6, text.lastIndexOf("\n```"));
  await highlightCode("const a = 1;\n", "ts");
  let longest = 0; let last = performance.now();
  let stop = false;
  const tick = () => { const now = performance.now(); longest = Math.max(longest, now - last); last = now; if (!stop) setTimeout(tick, 0); };
  setTimeout(tick, 0);
  const t = performance.now();
  const r = await highlightCode(code, "ts");
  stop = true;
  console.log("lines", r?.length, "total", (performance.now() - t).toFixed(0), "longest gap", longest.toFixed(1));
}, 600000);
