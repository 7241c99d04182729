// The desktop step of a `computer_use` card: the app window's thumbnail with the point acted
// on, the action and its target, and whether the action visibly took effect.
import { useState } from "react";
import { t } from "../i18n";
import type { ToolCall } from "./segments";

export type StepEffect = "confirmed" | "unverifiable" | "suspected_noop";

export interface ComputerStepFacts {
  action: string;
  target?: string;
  app?: string;
  effect?: StepEffect;
  point?: { x: number; y: number; width: number; height: number };
}

const EFFECTS: ReadonlySet<string> = new Set(["confirmed", "unverifiable", "suspected_noop"]);
// Only pictures the driver made itself: a JPEG or PNG carried inline.
const THUMB = /^data:image\/(jpeg|png);base64,[A-Za-z0-9+/]+=*$/;

const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function pointOf(v: unknown): ComputerStepFacts["point"] {
  if (!v || typeof v !== "object") return undefined;
  const p = v as Record<string, unknown>;
  if (![p.x, p.y, p.width, p.height].every(finite) || (p.width as number) <= 0 || (p.height as number) <= 0) return undefined;
  return { x: p.x as number, y: p.y as number, width: p.width as number, height: p.height as number };
}

// The step facts a finished call recorded; null when it has none.
export function computerStepOf(call: ToolCall): ComputerStepFacts | null {
  const raw = call.meta?.computerStep;
  if (!raw || typeof raw !== "object") return null;
  const s = raw as Record<string, unknown>;
  const action = text(s.action);
  if (!action) return null;
  const facts: ComputerStepFacts = { action };
  if (text(s.target)) facts.target = text(s.target);
  if (text(s.app)) facts.app = text(s.app);
  if (typeof s.effect === "string" && EFFECTS.has(s.effect)) facts.effect = s.effect as StepEffect;
  const point = pointOf(s.point);
  if (point) facts.point = point;
  return facts;
}

export function computerThumbOf(call: ToolCall): string | null {
  const v = call.meta?.computerThumb;
  return typeof v === "string" && THUMB.test(v) ? v : null;
}

const EFFECT_TONE: Record<StepEffect, string> = {
  confirmed: "bg-emerald-50 text-emerald-700 dark:bg-emerald-950/50 dark:text-emerald-300",
  unverifiable: "bg-zinc-100 text-zinc-600 dark:bg-zinc-800 dark:text-zinc-300",
  suspected_noop: "bg-amber-50 text-amber-700 dark:bg-amber-950/50 dark:text-amber-300",
};

export function percent(value: number, of: number): string {
  return `${Math.min(100, Math.max(0, (100 * value) / of)).toFixed(2)}%`;
}

export function ComputerStepView({ call }: { call: ToolCall }) {
  const [large, setLarge] = useState(false);
  const step = computerStepOf(call);
  const thumb = computerThumbOf(call);
  if (!step && !thumb) return null;
  const action = step ? t(`chat:turn.card.computer.action.${step.action}`, { defaultValue: step.action }) : "";
  const label = [action, step?.target].filter(Boolean).join(" · ");
  return (
    <figure className="space-y-1" data-testid="computer-step">
      {thumb ? (
        <div className="relative inline-block max-w-full">
          <img src={thumb} alt={label || t("chat:turn.card.computer.screenshot")} className={`block rounded-md border border-zinc-200 dark:border-zinc-700 ${large ? "max-w-full" : "max-h-48"}`} data-testid="computer-step-thumb" />
          {step?.point ? (
            <span
              className="pointer-events-none absolute h-3 w-3 -translate-x-1/2 -translate-y-1/2 rounded-full border-2 border-white bg-rose-500 shadow"
              style={{ left: percent(step.point.x, step.point.width), top: percent(step.point.y, step.point.height) }}
              data-testid="computer-step-point"
              aria-hidden
            />
          ) : null}
        </div>
      ) : null}
      <figcaption className="flex flex-wrap items-center gap-x-2 gap-y-1 text-xs text-zinc-600 dark:text-zinc-300">
        {label ? <span className="font-medium" data-testid="computer-step-label">{label}</span> : null}
        {step?.app ? <span className="text-zinc-500">{t("chat:turn.card.computer.inApp", { app: step.app })}</span> : null}
        {step?.effect ? (
          <span className={`rounded px-1.5 py-0.5 text-[11px] ${EFFECT_TONE[step.effect]}`} data-testid="computer-step-effect" data-effect={step.effect}>
            {t(`chat:turn.card.computer.effect.${step.effect}`)}
          </span>
        ) : null}
        {thumb ? (
          <button type="button" className="text-indigo-600 hover:underline dark:text-indigo-400" onClick={() => setLarge(!large)}>
            {large ? t("chat:turn.card.computer.viewSmaller") : t("chat:turn.card.computer.viewLarger")}
          </button>
        ) : null}
      </figcaption>
    </figure>
  );
}
