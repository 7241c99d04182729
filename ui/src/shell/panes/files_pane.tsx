// The side pane's Files tab: the conversation's workspace as a tree (one section per directory),
// folders opened in place, and a file opened in the viewer with its reference and path actions.
import { AtSign, ChevronDown, ChevronRight, Copy, FileText, Folder, FolderOpen, Loader2, RefreshCw, Undo2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { insertIntoComposer } from "../../composer/insert_channel";
import { canReference, referenceToken } from "../../composer/reference_token";
import { t } from "../../i18n";
import { CodeBlock } from "../../message/code_block";
import { SLAB_LINES } from "../../message/code_lines";
import { nativeCommand } from "../../platform/native";
import { highlightLanguage } from "../../util/file_kind";
import { tryWriteClipboardText } from "../../util/clipboard";
import { toaster } from "../../util/toasts";
import { absoluteIn, clampLine, LIST_MAX_ENTRIES, readFileView, relativeTo, rootOf, treeEntries, type FileReader, type FileView, type TreeEntry } from "./file_tree";

export interface TreeSource extends FileReader {
  list(path: string, maxEntries: number): Promise<unknown>;
}

type Call = (name: string, args: Record<string, unknown>) => Promise<unknown>;

// The pane's reads as native commands: the listing, the size, the text and the media read.
export function treeSource(call: Call): TreeSource {
  return {
    list: (path, maxEntries) => call("workspace_list_dir", { path, maxEntries }),
    size: async (path) => Number(await call("workspace_file_size", { path })),
    text: async (path, maxBytes) => String(await call("workspace_read_text", { path, maxBytes })),
    media: async (path) => ((await call("workspace_read_media", { path })) ?? {}) as Awaited<ReturnType<TreeSource["media"]>>,
  };
}

export const nativeTreeSource: TreeSource = treeSource((name, args) => nativeCommand(name as "workspace_list_dir", args as never));

export interface PaneRoot {
  path: string;
  name?: string;
}

type Listing = { state: "loading" } | { state: "ready"; entries: TreeEntry[] } | { state: "failed" };

interface OpenFile {
  root: string;
  path: string;
  line?: number | null;
}

const baseName = (p: string) => p.replace(/\/+$/, "").split("/").pop() || p;
const rowClass =
  "flex w-full min-w-0 items-center gap-1.5 rounded-md border-0 bg-transparent py-1 pr-2 text-left text-[13px] leading-5 text-zinc-700 hover:bg-zinc-500/10 dark:text-zinc-300";
const iconButton =
  "inline-flex size-7 shrink-0 items-center justify-center rounded-md border-0 bg-transparent text-zinc-500 hover:bg-zinc-500/12 hover:text-zinc-900 dark:text-zinc-400 dark:hover:text-zinc-100";

function useListings(source: TreeSource, epoch: number) {
  const [listings, setListings] = useState<Record<string, Listing>>({});
  useEffect(() => setListings({}), [epoch]);
  const load = useCallback(
    (path: string) => {
      setListings((l) => ({ ...l, [path]: { state: "loading" } }));
      source.list(path, LIST_MAX_ENTRIES).then(
        (raw) => setListings((l) => ({ ...l, [path]: { state: "ready", entries: treeEntries(raw) } })),
        () => setListings((l) => ({ ...l, [path]: { state: "failed" } })),
      );
    },
    [source],
  );
  return { listings, load };
}

export interface FilesPaneProps {
  roots: readonly PaneRoot[] | null;
  source?: TreeSource;
  // The file the address names (a tool card, a link in an answer): shown once the roots are
  // known, and again whenever it changes.
  file?: string | null;
  // The 1-based line of that file to scroll to and mark.
  line?: number | null;
  // The file shown changed here (null: back to the tree), so that the address follows.
  onShowFile?: (path: string | null) => void;
}

export function FilesPane({ roots, source = nativeTreeSource, file: named = null, line = null, onShowFile }: FilesPaneProps) {
  const [epoch, setEpoch] = useState(0);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [open, setOpenState] = useState<OpenFile | null>(null);
  const { listings, load } = useListings(source, epoch);
  const setOpen = (next: OpenFile | null) => {
    setOpenState(next);
    onShowFile?.(next?.path ?? null);
  };

  useEffect(() => {
    if (!named || !roots || roots.length === 0) return;
    const path = absoluteIn(roots, named);
    setOpenState({ root: rootOf(roots, path), path, line });
  }, [named, line, roots]);

  useEffect(() => {
    for (const r of roots ?? []) if (!listings[r.path]) load(r.path);
    for (const path of expanded) if (!listings[path]) load(path);
  }, [roots, expanded, listings, load]);

  if (roots === null) return <PaneNote busy text={t("shell:pane.loading")} />;
  if (roots.length === 0) return <PaneNote text={t("shell:pane.files.noWorkspace")} />;
  if (open) return <FileViewer file={open} roots={roots} source={source} onBack={() => setOpen(null)} />;

  const toggle = (path: string) =>
    setExpanded((s) => {
      const next = new Set(s);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });

  const renderFolder = (root: string, path: string, depth: number) => {
    const listing = listings[path];
    if (!listing || listing.state === "loading") return <p className="m-0 py-1 text-[12px] text-zinc-500" style={{ paddingLeft: depth * 14 + 24 }}>{t("shell:pane.loading")}</p>;
    if (listing.state === "failed") return <p className="m-0 py-1 text-[12px] text-red-600 dark:text-red-400" style={{ paddingLeft: depth * 14 + 24 }}>{t("shell:pane.files.readFailed")}</p>;
    return listing.entries.map((e) => (
      <div key={e.path} data-entry={e.path}>
        <button type="button" className={rowClass} style={{ paddingLeft: depth * 14 + 6 }} title={relativeTo(root, e.path)} data-dir={e.isDir ? "" : undefined}
          aria-expanded={e.isDir ? expanded.has(e.path) : undefined}
          onClick={() => (e.isDir ? toggle(e.path) : setOpen({ root, path: e.path }))}>
          {e.isDir ? (
            <>
              {expanded.has(e.path) ? <ChevronDown size={14} className="shrink-0 text-zinc-400" aria-hidden /> : <ChevronRight size={14} className="shrink-0 text-zinc-400" aria-hidden />}
              {expanded.has(e.path) ? <FolderOpen size={15} className="shrink-0 text-zinc-500" aria-hidden /> : <Folder size={15} className="shrink-0 text-zinc-500" aria-hidden />}
            </>
          ) : (
            <>
              <span className="w-3.5 shrink-0" />
              <FileText size={15} className="shrink-0 text-zinc-400" aria-hidden />
            </>
          )}
          <span className="min-w-0 truncate">{e.name}</span>
        </button>
        {e.isDir && expanded.has(e.path) && renderFolder(root, e.path, depth + 1)}
      </div>
    ));
  };

  return (
    <div className="flex h-full min-h-0 flex-col" data-pane-view="files">
      <div className="flex h-9 shrink-0 items-center gap-2 px-3 text-[12px] text-zinc-500">
        <span className="min-w-0 flex-1 truncate">{roots.length > 1 ? t("shell:pane.files.folders", { count: roots.length }) : roots[0].name || baseName(roots[0].path)}</span>
        <button type="button" className={iconButton} title={t("shell:pane.files.reload")} aria-label={t("shell:pane.files.reload")} data-action="reload-tree"
          onClick={() => setEpoch((n) => n + 1)}>
          <RefreshCw size={14} aria-hidden />
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-1.5 pb-3" role="tree" data-tree="">
        {roots.map((r) => (
          <section key={r.path} data-root={r.path}>
            {roots.length > 1 && <h3 className="m-0 px-2 pt-2 pb-1 text-[11px] font-semibold uppercase tracking-wide text-zinc-500" title={r.path}>{r.name || baseName(r.path)}</h3>}
            {renderFolder(r.path, r.path, 0)}
          </section>
        ))}
      </div>
    </div>
  );
}

function PaneNote({ text, busy = false }: { text: string; busy?: boolean }) {
  return (
    <div className="flex h-full items-center justify-center gap-2 p-6 text-center text-[13px] text-zinc-500" data-pane-note="">
      {busy && <Loader2 size={14} className="animate-spin" aria-hidden />}
      {text}
    </div>
  );
}

function FileViewer({ file, roots, source, onBack }: { file: OpenFile; roots: readonly PaneRoot[]; source: TreeSource; onBack: () => void }) {
  const [view, setView] = useState<FileView | null>(null);
  const [epoch, setEpoch] = useState(0);
  useEffect(() => {
    let live = true;
    setView(null);
    void readFileView(file.path, source).then((v) => live && setView(v));
    return () => {
      live = false;
    };
  }, [file.path, source, epoch]);
  const body = useRef<HTMLDivElement>(null);
  const lineCount = view?.kind === "text" ? view.text.split("\n").length : 0;
  const mark = useLineMark(body, file.line ?? null, lineCount);
  const relative = relativeTo(file.root, file.path);
  // A lone directory's files are referred to by their place in it; several need the full path.
  const referenced = roots.length === 1 ? relative : file.path;
  const insert = () => {
    const token = canReference(referenced) ? referenceToken(referenced) : null;
    if (!token) return toaster.push("warn", t("shell:pane.files.quoteName"));
    insertIntoComposer(token + " ");
  };
  const copy = (text: string) => void tryWriteClipboardText(text).then((ok) => ok && toaster.push("ok", t("shell:pane.files.copied"), { description: text }));
  return (
    <div className="flex h-full min-h-0 flex-col" data-pane-view="file" data-file={file.path}>
      <div className="flex h-9 shrink-0 items-center gap-1 border-b border-zinc-200/70 px-1.5 dark:border-zinc-800">
        <button type="button" className={iconButton} title={t("shell:pane.files.showInTree")} aria-label={t("shell:pane.files.showInTree")} data-action="show-in-tree" onClick={onBack}>
          <Undo2 size={14} aria-hidden />
        </button>
        <span className="min-w-0 flex-1 truncate text-[13px] font-medium" title={file.path}>{relative}</span>
        <button type="button" className={iconButton} title={t("shell:pane.files.insertReference")} aria-label={t("shell:pane.files.insertReference")} data-action="insert-reference" onClick={insert}>
          <AtSign size={14} aria-hidden />
        </button>
        <button type="button" className={iconButton} title={t("shell:pane.files.copyRelative")} aria-label={t("shell:pane.files.copyRelative")} onClick={() => copy(relative)}>
          <Copy size={14} aria-hidden />
        </button>
        <button type="button" className={iconButton} title={t("shell:pane.files.reload")} aria-label={t("shell:pane.files.reload")} onClick={() => setEpoch((n) => n + 1)}>
          <RefreshCw size={14} aria-hidden />
        </button>
      </div>
      <div ref={body} className="relative min-h-0 flex-1 overflow-auto p-3" data-viewer={view?.kind ?? "loading"}>
        {view === null && <PaneNote busy text={t("shell:pane.loading")} />}
        {view?.kind === "empty" && <PaneNote text={t("shell:pane.files.emptyFile")} />}
        {view?.kind === "binary" && <PaneNote text={t("shell:pane.files.binary")} />}
        {view?.kind === "error" && <PaneNote text={view.message} />}
        {view?.kind === "image" && (
          <figure className="m-0 flex flex-col items-center gap-2">
            <img src={view.src} alt={relative} className="max-h-[70vh] max-w-full rounded-md object-contain" />
            {view.width !== null && view.height !== null && <figcaption className="text-[12px] text-zinc-500">{view.width} × {view.height}</figcaption>}
          </figure>
        )}
        {view?.kind === "text" && (
          <>
            {view.cut && <p className="m-0 mb-2 text-[12px] text-amber-700 dark:text-amber-300" data-cut="">{t("shell:pane.files.cut")}</p>}
            <div className="file-view-code md-body relative">
              <CodeBlock code={view.text} language={highlightLanguage(file.path) ?? ""} />
              {mark && <div className="file-line-mark" data-line-mark={mark.line} style={{ top: mark.top, height: mark.height }} aria-hidden />}
            </div>
          </>
        )}
      </div>
    </div>
  );
}

// Code lines never wrap, so a line's place is the top of its part of the code body plus whole
// line heights: a long block is laid out in slabs whose boxes the page measures, a short one
// from the body's top. The viewer scrolls the line to a third of the view and marks it, and
// places it again once the slabs around it have filled in.
const LINE_SETTLE_MS = 250;

function useLineMark(scroller: RefObject<HTMLDivElement | null>, line: number | null, lineCount: number) {
  const [mark, setMark] = useState<{ line: number; top: number; height: number } | null>(null);
  useEffect(() => {
    setMark(null);
    const at = clampLine(line, lineCount);
    const box = scroller.current;
    if (at === null || !box) return;
    const place = () => {
      const code = box.querySelector<HTMLElement>(".md-code-body");
      const wrap = code?.closest<HTMLElement>(".file-view-code");
      if (!code || !wrap) return;
      const style = getComputedStyle(code);
      const height = parseFloat(style.lineHeight) || 20;
      const slab = code.querySelector<HTMLElement>(`[data-item="${Math.floor((at - 1) / SLAB_LINES)}"]`);
      const wrapTop = wrap.getBoundingClientRect().top;
      const top = slab
        ? slab.getBoundingClientRect().top - wrapTop + ((at - 1) % SLAB_LINES) * height
        : code.getBoundingClientRect().top - wrapTop + (parseFloat(style.paddingTop) || 0) + (at - 1) * height;
      const wrapInBox = wrapTop - box.getBoundingClientRect().top + box.scrollTop;
      box.scrollTop = Math.max(0, wrapInBox + top - box.clientHeight / 3);
      setMark({ line: at, top, height });
    };
    const frame = requestAnimationFrame(place);
    const again = setTimeout(place, LINE_SETTLE_MS);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(again);
    };
  }, [scroller, line, lineCount]);
  return mark;
}
