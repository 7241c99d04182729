// The step viewer of a turn's browser work: each step's picture with the acted-on point
// marked, its label and effects, stepping back and forth, playing the turn, and a larger view.
import { useEffect, useState } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { ChevronLeft, ChevronRight, Maximize2, Pause, Play } from "lucide-react";
import { t } from "../i18n";
import type { BrowserStepView } from "./browser_steps";

export const PLAY_STEP_MS = 1200;

export type ReadBytes = (path: string) => Promise<Uint8Array | ArrayBuffer>;

async function defaultRead(path: string): Promise<Uint8Array> {
  const { workspaceReadBytes } = await import("../platform/native");
  return workspaceReadBytes(path);
}

// The saved screenshot of a step as an object URL, else its thumbnail.
function usePicture(step: BrowserStepView, read: ReadBytes): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!step.shot) return;
    let live = true;
    let made: string | null = null;
    read(step.shot)
      .then((bytes) => {
        if (!live) return;
        const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
        made = URL.createObjectURL(new Blob([data as BlobPart], { type: "image/jpeg" }));
        setUrl(made);
      })
      .catch(() => undefined);
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
      setUrl(null);
    };
  }, [step.shot, read]);
  return url ?? step.thumb;
}

function Picture({ step, src, large }: { step: BrowserStepView; src: string | null; large?: boolean }) {
  return (
    <div className={`relative overflow-hidden rounded-lg border border-zinc-200 bg-zinc-100 dark:border-zinc-700 dark:bg-zinc-800 ${large ? "" : "max-w-[420px]"}`}>
      {src ? <img src={src} alt={step.label} className="block w-full" data-step-picture="" /> : <div className="aspect-video" />}
      {step.marker ? (
        <span
          data-step-marker=""
          className="pointer-events-none absolute size-4 -translate-x-1/2 -translate-y-1/2 rounded-full border-2 border-orange-500 bg-orange-400/40 shadow"
          style={{ left: `${step.marker.left}%`, top: `${step.marker.top}%` }}
        />
      ) : null}
    </div>
  );
}

function effects(step: BrowserStepView): string[] {
  const out: string[] = [];
  if (step.added !== null && step.removed !== null) out.push(step.added + step.removed > 0 ? t("tools:browser.steps.changes", { added: step.added, removed: step.removed }) : t("tools:browser.steps.noChange"));
  if (step.newTabs) out.push(t("tools:browser.steps.newTabs", { count: step.newTabs }));
  if (step.errors) out.push(t("tools:browser.steps.errors", { count: step.errors }));
  if (step.failedRequests) out.push(t("tools:browser.steps.failed", { count: step.failedRequests }));
  return out;
}

const iconButton = "inline-flex items-center gap-1 rounded-md px-1.5 py-1 text-xs text-zinc-600 hover:bg-zinc-100 disabled:opacity-40 dark:text-zinc-300 dark:hover:bg-zinc-800";

export function BrowserStepViewer({ steps, read = defaultRead }: { steps: BrowserStepView[]; read?: ReadBytes }) {
  const [index, setIndex] = useState(steps.length - 1);
  const [playing, setPlaying] = useState(false);
  const [large, setLarge] = useState(false);
  const at = Math.min(Math.max(index, 0), steps.length - 1);
  // A new step that arrives while the viewer shows the last one is followed.
  const [seen, setSeen] = useState(steps.length);
  if (seen !== steps.length) {
    if (index === seen - 1) setIndex(steps.length - 1);
    setSeen(steps.length);
  }
  useEffect(() => {
    if (!playing) return;
    if (at >= steps.length - 1) {
      setPlaying(false);
      return;
    }
    const timer = setTimeout(() => setIndex(at + 1), PLAY_STEP_MS);
    return () => clearTimeout(timer);
  }, [playing, at, steps.length]);
  const step = steps[at]!;
  const src = usePicture(step, read);
  const shown = effects(step);
  return (
    <div className="space-y-1.5 rounded-xl border border-zinc-200 p-2 dark:border-zinc-700" data-testid="browser-steps" data-step={at + 1}>
      <Picture step={step} src={src} />
      <div className="text-xs font-medium text-zinc-700 dark:text-zinc-200" data-step-label="">
        {step.label}
      </div>
      {shown.length ? (
        <div className="flex flex-wrap gap-x-2 text-[11px] text-zinc-500 dark:text-zinc-400" data-step-effects="">
          {shown.map((e) => (
            <span key={e}>{e}</span>
          ))}
        </div>
      ) : null}
      <div className="flex flex-wrap items-center gap-1">
        <span className="mr-1 text-[11px] text-zinc-500" data-step-index="">
          {t("tools:browser.steps.index", { index: at + 1, total: steps.length })}
        </span>
        <button type="button" className={iconButton} aria-label={t("tools:browser.steps.previous")} title={t("tools:browser.steps.previous")} disabled={at === 0} onClick={() => (setPlaying(false), setIndex(at - 1))}>
          <ChevronLeft size={14} />
        </button>
        <button type="button" className={iconButton} aria-label={t("tools:browser.steps.next")} title={t("tools:browser.steps.next")} disabled={at >= steps.length - 1} onClick={() => (setPlaying(false), setIndex(at + 1))}>
          <ChevronRight size={14} />
        </button>
        {steps.length > 1 ? (
          <button
            type="button"
            className={iconButton}
            data-action="play"
            onClick={() => {
              if (!playing && at >= steps.length - 1) setIndex(0);
              setPlaying(!playing);
            }}
          >
            {playing ? <Pause size={13} /> : <Play size={13} />}
            {playing ? t("tools:browser.steps.pause") : t("tools:browser.steps.play")}
          </button>
        ) : null}
        <button type="button" className={iconButton} data-action="larger" onClick={() => setLarge(true)}>
          <Maximize2 size={13} />
          {t("tools:browser.steps.larger")}
        </button>
      </div>
      {large ? (
        <Dialog.Root open onOpenChange={(open) => setLarge(open)}>
          <Dialog.Portal>
            <Dialog.Overlay className="fixed inset-0 z-[95] bg-black/60" />
            <Dialog.Content className="fixed left-1/2 top-1/2 z-[96] w-[min(1200px,calc(100vw-48px))] -translate-x-1/2 -translate-y-1/2 rounded-xl bg-white p-3 dark:bg-zinc-900" data-step-large="">
              <Dialog.Title className="m-0 mb-2 text-sm font-medium">{step.label}</Dialog.Title>
              <Dialog.Description className="sr-only">{t("tools:browser.steps.index", { index: at + 1, total: steps.length })}</Dialog.Description>
              <Picture step={step} src={src} large />
            </Dialog.Content>
          </Dialog.Portal>
        </Dialog.Root>
      ) : null}
    </div>
  );
}
