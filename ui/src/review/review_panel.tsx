// The review of a conversation's changes ("All changes"): a toolbar with the file count, line
// totals, moving between files, expanding, wrapping, the two layouts, the file list with its
// filter, refresh and "Undo all"; then one section per changed file with its status, path,
// actions (copy, open, show in folder, locate in chat, undo, mark as viewed) and its diff or
// why there is none; then the conversation's outputs.
import { ChevronDown, ChevronLeft, ChevronRight, ChevronRight as Collapsed, Columns2, Copy, Crosshair, Eye, FileText, FolderOpen, List, RefreshCw, Rows2, Undo2, WrapText } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { CardOpeners } from "../conversation/card_openers";
import { t } from "../i18n";
import { tryWriteClipboardText } from "../util/clipboard";
import { toaster } from "../util/toasts";
import { sizeText, type FileEntry } from "./aggregate";
import { REVIEW_LIMIT_KB, absoluteOf } from "./changes";
import { DiffView, type DiffLayout } from "./diff_view";
import type { ChangeTracker, TrackedChange } from "./tracker";

export interface ReviewPanelProps {
  tracker: ChangeTracker;
  roots: readonly string[] | null;
  // The file to show first; the panel reports the one it selected.
  selected?: string | null;
  onSelect?: (path: string) => void;
  openers?: CardOpeners | null;
}

const iconButton =
  "inline-flex size-7 shrink-0 items-center justify-center rounded-md border-0 bg-transparent text-zinc-500 hover:bg-zinc-500/12 hover:text-zinc-900 disabled:opacity-40 dark:text-zinc-400 dark:hover:text-zinc-100";
const textButton = "rounded-md border-0 px-2 py-1 text-[12px] font-medium";

function IconButton({ label, onClick, children, pressed, disabled, action }: { label: string; onClick: () => void; children: ReactNode; pressed?: boolean; disabled?: boolean; action?: string }) {
  return (
    <button type="button" className={`${iconButton} ${pressed ? "bg-zinc-500/12 text-zinc-900 dark:text-zinc-100" : ""}`} title={label} aria-label={label}
      aria-pressed={pressed} disabled={disabled} data-action={action} onClick={onClick}>
      {children}
    </button>
  );
}

// A question answered in place: the text, then confirm and cancel.
function Confirm({ text, onConfirm, onCancel }: { text: string; onConfirm: () => void; onCancel: () => void }) {
  return (
    <div className="flex flex-wrap items-center gap-2 rounded-md bg-amber-500/10 px-2 py-1.5 text-[12px] text-amber-900 dark:text-amber-200" role="alertdialog" data-review-confirm="">
      <span className="min-w-0 flex-1">{text}</span>
      <button type="button" className={`${textButton} bg-rose-600 text-white`} data-action="confirm" onClick={onConfirm}>{t("review:pane.confirm")}</button>
      <button type="button" className={`${textButton} bg-zinc-500/15`} data-action="cancel" onClick={onCancel}>{t("review:pane.cancel")}</button>
    </div>
  );
}

function statusOf(change: TrackedChange): "added" | "deleted" | "modified" {
  if (change.state.phase === "ready" && change.state.deleted) return "deleted";
  return change.file.created ? "added" : "modified";
}

const badgeClass = {
  added: "bg-emerald-500/15 text-emerald-700 dark:text-emerald-300",
  deleted: "bg-rose-500/15 text-rose-700 dark:text-rose-300",
  modified: "bg-sky-500/15 text-sky-700 dark:text-sky-300",
};

function Counts({ change }: { change: TrackedChange }) {
  const s = change.state;
  if (s.phase === "unavailable") return <span className="text-zinc-400" title={reasonText(s.reason)}>?</span>;
  if (s.phase !== "ready") return null;
  if (s.deleted) return <span className="text-rose-600">{t("review:pane.deletedMark")}</span>;
  return (
    <span className="tabular-nums">
      <span className="text-emerald-600">+{s.diff.adds}</span> <span className="text-rose-600">-{s.diff.dels}</span>
    </span>
  );
}

function reasonText(reason: string): string {
  return t(`review:pane.reasons.${reason}`, { kb: REVIEW_LIMIT_KB });
}

// Scrolls the message that last touched the file into the middle of the view, and flashes it.
function locateMessage(key: string): void {
  const el = document.querySelector<HTMLElement>(`[data-message-key="${CSS.escape(key)}"]`);
  if (!el) return;
  el.scrollIntoView({ block: "center", behavior: "smooth" });
  el.dataset.flash = "";
  setTimeout(() => delete el.dataset.flash, 1600);
}

function Snippets({ file }: { file: FileEntry }) {
  const hunks = file.touches.filter((touch) => touch.hunk);
  if (hunks.length === 0) return null;
  return (
    <div className="space-y-2 px-3 pb-3" data-review-snippets="">
      <div className="text-[12px] font-medium text-zinc-500">{t("review:pane.snippets")}</div>
      {hunks.map((touch) => (
        <div key={touch.id} className="overflow-x-auto rounded-md border border-zinc-200 font-mono text-[12px] leading-[18px] dark:border-zinc-800">
          {touch.hunk!.before.split("\n").map((line, i) => <div key={`b${i}`} className="whitespace-pre bg-rose-500/10 px-2">-{line}</div>)}
          {touch.hunk!.after.split("\n").map((line, i) => <div key={`a${i}`} className="whitespace-pre bg-emerald-500/10 px-2">+{line}</div>)}
        </div>
      ))}
    </div>
  );
}

function Body({ change, layout, wrap }: { change: TrackedChange; layout: DiffLayout; wrap: boolean }) {
  const s = change.state;
  if (s.phase === "loading") return <div className="px-3 py-2 text-[12px] text-zinc-500">{t("review:pane.diffing")}</div>;
  if (s.phase === "unavailable") {
    return (
      <div>
        <div className="px-3 py-2 text-[12px] text-zinc-500" data-review-reason={s.reason}>{reasonText(s.reason)}</div>
        <Snippets file={change.file} />
      </div>
    );
  }
  if (s.diff.identical) return <div className="px-3 py-2 text-[12px] text-zinc-500">{t("review:pane.identical")}</div>;
  return (
    <div>
      {s.deleted ? <div className="px-3 py-1 text-[12px] text-rose-600">{t("review:pane.deletedNote")}</div> : null}
      {s.diff.wholesale ? <div className="px-3 py-1 text-[12px] text-amber-700 dark:text-amber-300" data-review-wholesale="">{t("review:pane.wholesale")}</div> : null}
      <DiffView diff={s.diff} layout={layout} wrap={wrap} />
    </div>
  );
}

interface FileSectionProps {
  change: TrackedChange;
  roots: readonly string[] | null;
  open: boolean;
  onToggle: () => void;
  onViewed: () => void;
  layout: DiffLayout;
  wrap: boolean;
  busy: boolean;
  onUndo: () => void;
  openers?: CardOpeners | null;
  selected: boolean;
}

function FileSection({ change, roots, open, onToggle, onViewed, layout, wrap, busy, onUndo, openers, selected }: FileSectionProps) {
  const [asking, setAsking] = useState(false);
  const ref = useRef<HTMLElement>(null);
  const status = statusOf(change);
  const absolute = absoluteOf(roots ?? [], change.file.absPath ?? change.file.path);
  const changedSince = change.state.phase === "ready" && change.state.changedSince === true;
  useEffect(() => {
    if (selected) ref.current?.scrollIntoView?.({ block: "start" });
  }, [selected]);
  const last = change.file.touches[change.file.touches.length - 1];
  const copy = () => void tryWriteClipboardText(absolute).then((ok) => ok && toaster.push("ok", t("review:pane.copied")));
  const ask = change.file.created ? t("review:pane.deleteAsk") : t("review:pane.undoAsk");
  return (
    <section ref={ref} className="border-b border-zinc-200/70 dark:border-zinc-800" data-review-file={change.file.path} data-review-status={status} data-selected={selected || undefined}>
      <div className="sticky top-0 z-[1] flex min-w-0 items-center gap-1 bg-white/95 px-2 py-1 dark:bg-zinc-900/95">
        <button type="button" className={iconButton} aria-expanded={open} aria-label={change.file.path} onClick={onToggle}>
          {open ? <ChevronDown size={14} aria-hidden /> : <Collapsed size={14} aria-hidden />}
        </button>
        <span className={`shrink-0 rounded px-1.5 text-[11px] font-medium ${badgeClass[status]}`}>{t(`review:pane.${status}`)}</span>
        <span className="min-w-0 flex-1 truncate font-mono text-[12px]" title={absolute}>{change.file.path}</span>
        <span className="shrink-0 text-[12px]"><Counts change={change} /></span>
        <IconButton label={t("review:pane.copyPath")} onClick={copy}><Copy size={13} aria-hidden /></IconButton>
        {openers ? (
          <>
            <IconButton label={t("review:pane.openViewer")} action="review-open" onClick={() => openers.viewFile(absolute)}><FileText size={13} aria-hidden /></IconButton>
            <IconButton label={t("review:pane.reveal")} onClick={() => openers.revealPath(absolute)}><FolderOpen size={13} aria-hidden /></IconButton>
          </>
        ) : null}
        {last ? <IconButton label={t("review:pane.locate")} onClick={() => locateMessage(last.messageKey)}><Crosshair size={13} aria-hidden /></IconButton> : null}
        <IconButton label={t("review:pane.undo")} action="review-undo" disabled={busy} onClick={() => setAsking(true)}><Undo2 size={13} aria-hidden /></IconButton>
        <IconButton label={t("review:pane.markViewed")} onClick={onViewed}><Eye size={13} aria-hidden /></IconButton>
      </div>
      {changedSince ? <div className="px-3 pb-1 text-[12px] text-amber-700 dark:text-amber-300" data-review-changed-since="">{t("review:pane.changedSince")}</div> : null}
      {asking ? (
        <div className="px-2 pb-2">
          <Confirm text={changedSince ? `${ask} ${t("review:pane.changedSinceAsk")}` : ask} onCancel={() => setAsking(false)}
            onConfirm={() => {
              setAsking(false);
              onUndo();
            }} />
        </div>
      ) : null}
      {open ? <Body change={change} layout={layout} wrap={wrap} /> : null}
    </section>
  );
}

export function ReviewPanel({ tracker, roots, selected = null, onSelect, openers }: ReviewPanelProps) {
  const { changes, outputs, totals, busy } = tracker;
  const [layout, setLayout] = useState<DiffLayout>("unified");
  const [wrap, setWrap] = useState(false);
  const [closed, setClosed] = useState<ReadonlySet<string>>(new Set());
  const [listShown, setListShown] = useState(false);
  const [filter, setFilter] = useState("");
  const [askAll, setAskAll] = useState(false);
  // The selection falls back to the first entry when the asked one is not listed.
  const paths = useMemo(() => changes.map((c) => c.file.path), [changes]);
  const current = selected !== null && paths.includes(selected) ? selected : (paths[0] ?? null);
  const [focus, setFocus] = useState<string | null>(current);
  useEffect(() => setFocus(current), [current]);
  const move = (step: number) => {
    if (paths.length === 0) return;
    const at = focus ? paths.indexOf(focus) : -1;
    const next = paths[(at + step + paths.length) % paths.length]!;
    setFocus(next);
    onSelect?.(next);
  };
  const toggle = (path: string) => setClosed((s) => (s.has(path) ? new Set([...s].filter((p) => p !== path)) : new Set([...s, path])));
  const filtered = filter ? paths.filter((p) => p.toLowerCase().includes(filter.toLowerCase())) : paths;

  if (roots !== null && roots.length === 0) return <Empty text={t("review:pane.noWorkspace")} />;
  const nothing = changes.length === 0 && outputs.length === 0;
  return (
    <div className="flex h-full min-h-0 flex-col" data-review-panel="">
      <div className="flex shrink-0 flex-wrap items-center gap-1 border-b border-zinc-200/70 px-2 py-1 text-[12px] dark:border-zinc-800">
        <span className="font-medium" data-review-count={changes.length}>{t("review:pane.files", { count: changes.length })}</span>
        <span className="tabular-nums" data-review-totals="">
          <span className="text-emerald-600">+{totals.adds}</span> <span className="text-rose-600">-{totals.dels}</span>
        </span>
        <span className="flex-1" />
        <IconButton label={t("review:pane.previous")} onClick={() => move(-1)} disabled={paths.length < 2}><ChevronLeft size={14} aria-hidden /></IconButton>
        <IconButton label={t("review:pane.next")} onClick={() => move(1)} disabled={paths.length < 2}><ChevronRight size={14} aria-hidden /></IconButton>
        <IconButton label={closed.size ? t("review:pane.expandAll") : t("review:pane.collapseAll")}
          onClick={() => setClosed(closed.size ? new Set() : new Set(paths))}>
          {closed.size ? <ChevronDown size={14} aria-hidden /> : <Collapsed size={14} aria-hidden />}
        </IconButton>
        <IconButton label={wrap ? t("review:pane.wrapOff") : t("review:pane.wrapOn")} pressed={wrap} onClick={() => setWrap(!wrap)}><WrapText size={14} aria-hidden /></IconButton>
        <IconButton label={layout === "split" ? t("review:pane.unified") : t("review:pane.split")} pressed={layout === "split"} action="review-layout"
          onClick={() => setLayout(layout === "split" ? "unified" : "split")}>
          {layout === "split" ? <Rows2 size={14} aria-hidden /> : <Columns2 size={14} aria-hidden />}
        </IconButton>
        <IconButton label={t("review:pane.fileList")} pressed={listShown} onClick={() => setListShown(!listShown)}><List size={14} aria-hidden /></IconButton>
        <IconButton label={t("review:pane.refresh")} action="review-refresh" onClick={tracker.refresh}><RefreshCw size={14} aria-hidden /></IconButton>
        <button type="button" className={`${textButton} bg-zinc-500/10 hover:bg-zinc-500/20 disabled:opacity-40`} data-action="review-undo-all"
          disabled={busy || changes.length === 0} onClick={() => setAskAll(true)}>
          {t("review:pane.undoAll")}
        </button>
      </div>
      {askAll ? (
        <div className="shrink-0 px-2 py-1">
          <Confirm text={t("review:pane.undoAllAsk", { count: changes.length })} onCancel={() => setAskAll(false)}
            onConfirm={() => {
              setAskAll(false);
              void tracker.undoAll(paths);
            }} />
        </div>
      ) : null}
      {listShown ? (
        <div className="max-h-48 shrink-0 overflow-auto border-b border-zinc-200/70 px-2 py-1 dark:border-zinc-800">
          <input className="mb-1 w-full rounded border border-zinc-300 bg-transparent px-2 py-0.5 text-[12px] dark:border-zinc-700" placeholder={t("review:pane.filter")}
            value={filter} onChange={(e) => setFilter(e.target.value)} />
          {filtered.length === 0 ? <div className="text-[12px] text-zinc-500">{t("review:pane.noMatch")}</div> : null}
          {filtered.map((p) => (
            <button key={p} type="button" className="block w-full truncate rounded border-0 bg-transparent px-1 text-left font-mono text-[12px] hover:bg-zinc-500/10"
              onClick={() => {
                setFocus(p);
                onSelect?.(p);
              }}>
              {p}
            </button>
          ))}
        </div>
      ) : null}
      <div className="min-h-0 flex-1 overflow-auto" data-review-scroll="">
        {nothing ? <Empty text={t("review:pane.empty")} /> : null}
        {changes.map((change) => (
          <FileSection key={change.file.path} change={change} roots={roots} open={!closed.has(change.file.path)} selected={focus === change.file.path}
            onToggle={() => toggle(change.file.path)} onViewed={() => setClosed((s) => new Set([...s, change.file.path]))}
            layout={layout} wrap={wrap} busy={busy} onUndo={() => void tracker.undoOne(change.file.path)} openers={openers} />
        ))}
        {outputs.map((o) => (
          <div key={o.path} className="flex items-center gap-2 border-b border-zinc-200/70 px-3 py-1.5 text-[12px] dark:border-zinc-800" data-review-output={o.path}>
            <span className="rounded bg-violet-500/15 px-1.5 text-[11px] font-medium text-violet-700 dark:text-violet-300">{t("review:pane.output")}</span>
            <span className="min-w-0 flex-1 truncate font-mono">{o.filename}</span>
            <span className="text-zinc-500">{sizeText(o.bytes)}</span>
            {openers ? <IconButton label={t("review:pane.openSystem")} onClick={() => openers.openPath(o.path)}><FolderOpen size={13} aria-hidden /></IconButton> : null}
            <IconButton label={t("review:pane.locate")} onClick={() => locateMessage(o.messageKey)}><Crosshair size={13} aria-hidden /></IconButton>
          </div>
        ))}
      </div>
    </div>
  );
}

function Empty({ text }: { text: string }) {
  return <div className="flex h-full items-center justify-center px-6 py-10 text-center text-[13px] text-zinc-500" data-review-empty="">{text}</div>;
}
