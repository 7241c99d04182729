// The browser steps of a turn: the browser_use calls whose metadata carries a step record
// and a picture (a thumbnail, or a saved screenshot read from its path), in call order.
import { toolLabel } from "./labels";
import type { ToolCall } from "./segments";

export interface BrowserStepView {
  id: string;
  label: string;
  thumb: string | null;
  shot: string | null;
  // The acted-on point as a share of the recorded viewport (0..100), when both are known.
  marker: { left: number; top: number } | null;
  added: number | null;
  removed: number | null;
  newTabs: number;
  errors: number;
  failedRequests: number;
  url: string;
}

type Json = Record<string, unknown>;
const obj = (v: unknown): Json => (v && typeof v === "object" && !Array.isArray(v) ? (v as Json) : {});
const count = (v: unknown): number => (Array.isArray(v) ? v.length : 0);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

function markerOf(step: Json): { left: number; top: number } | null {
  const p = obj(step.point);
  const v = obj(step.viewport);
  const x = num(p.x);
  const y = num(p.y);
  const w = num(v.width);
  const h = num(v.height);
  if (x === null || y === null || !w || !h) return null;
  const clamp = (n: number) => Math.min(100, Math.max(0, n));
  return { left: clamp((x / w) * 100), top: clamp((y / h) * 100) };
}

export function browserSteps(calls: readonly ToolCall[]): BrowserStepView[] {
  const out: BrowserStepView[] = [];
  for (const call of calls) {
    if (call.name !== "browser_use" || !call.meta) continue;
    const step = obj(call.meta.browserStep);
    const thumb = typeof call.meta.browserThumb === "string" && call.meta.browserThumb.startsWith("data:image/") ? call.meta.browserThumb : null;
    const shot = typeof step.shot === "string" && step.shot ? step.shot : null;
    if (!call.meta.browserStep || (!thumb && !shot)) continue;
    const label = toolLabel(call.name, call.args, call);
    out.push({
      id: call.id,
      label: [label.verb, label.detail].filter(Boolean).join(" · "),
      thumb,
      shot,
      marker: markerOf(step),
      added: num(step.added),
      removed: num(step.removed),
      newTabs: count(step.newTabs),
      errors: count(step.errors),
      failedRequests: count(step.failedRequests),
      url: typeof step.url === "string" ? step.url : "",
    });
  }
  return out;
}
