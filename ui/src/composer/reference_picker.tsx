// The "@" reference picker: the query at the caret, handled after 80 ms of quiet (a newer
// keystroke voids older results), as a folder to browse or a search of the file indexes.
import { File, Folder, FolderOpen } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { t } from "../i18n";
import { browseTarget, rankListing, rootName, searchIndex, type RefItem } from "./file_refs";
import { pickerMode, referenceQueryAt } from "./message";
import type { ComposerFiles } from "./native_files";

export const QUERY_QUIET_MS = 80;

export interface PickerState {
  start: number;
  query: string;
  mode: "browse" | "search";
  // The folder being browsed (for "Reference this folder") and its query base.
  folder?: { path: string; base: string };
  items: RefItem[];
  loading: boolean;
  unreadable: boolean;
  index: number;
}

export interface PickerHandle {
  state: PickerState | null;
  close(): void;
  setIndex(i: number): void;
  handleKey(e: KeyboardEvent, actions: { accept(path: string, isDir: boolean): void; open(query: string): void }): boolean;
}

interface Input {
  text: string;
  caret: number;
  workspace?: { path: string; roots: string[] };
  files: ComposerFiles;
}

function relativeQuery(path: string, roots: string[]): string {
  for (const root of roots) {
    const base = root.replace(/\/+$/, "");
    if (path === base || path.startsWith(`${base}/`)) {
      const rel = path.slice(base.length + 1);
      const prefix = roots.length > 1 ? `${rootName(root)}/` : "";
      return `${prefix}${rel ? `${rel}/` : ""}`;
    }
  }
  return `${path.replace(/\/+$/, "")}/`;
}

export function useReferencePicker({ text, caret, workspace, files }: Input): PickerHandle {
  const [state, setState] = useState<PickerState | null>(null);
  const [closedAt, setClosedAt] = useState<string | null>(null);
  const generation = useRef(0);
  const found = workspace ? referenceQueryAt(text, caret) : null;
  const key = found ? `${found.start}:${found.query}` : null;

  useEffect(() => {
    if (!found || !workspace || key === closedAt) {
      setState(null);
      return;
    }
    const roots = workspace.roots.length ? workspace.roots : [workspace.path];
    const mode = pickerMode(found.query, roots);
    const gen = ++generation.current;
    setState((s) => ({ start: found.start, query: found.query, mode, items: s?.items ?? [], loading: true, unreadable: false, index: 0, folder: s?.folder }));
    const timer = setTimeout(async () => {
      let items: RefItem[] = [];
      let unreadable = false;
      let folder: PickerState["folder"];
      try {
        if (mode === "browse") {
          const target = browseTarget(found.query, roots);
          if (!target) items = roots.map((r) => ({ path: r, label: rootName(r), isDir: true }));
          else {
            folder = { path: target.folder, base: target.base };
            try {
              items = rankListing(await files.listDir(target.folder), target.filter);
            } catch {
              unreadable = true;
            }
          }
        } else {
          const indexes = await Promise.all(roots.map(async (root) => ({ root, files: await files.fileIndex(root).catch(() => [] as string[]) })));
          items = searchIndex(found.query, indexes);
        }
      } catch {
        items = [];
      }
      if (gen !== generation.current) return;
      setState({ start: found.start, query: found.query, mode, items, loading: false, unreadable, index: 0, folder });
    }, QUERY_QUIET_MS);
    return () => clearTimeout(timer);
    // The key names the query; the workspace and files are stable per composer.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, closedAt, workspace?.path]);

  const roots = workspace ? (workspace.roots.length ? workspace.roots : [workspace.path]) : [];
  const openQuery = (item: RefItem): string =>
    state?.mode === "browse" && state.folder && item.path.startsWith(`${state.folder.path}/`)
      ? `${state.folder.base}${item.label}/`
      : relativeQuery(item.path, roots);

  return {
    state,
    close: () => setClosedAt(key),
    setIndex: (i) => setState((s) => (s ? { ...s, index: i } : s)),
    handleKey(e, actions) {
      if (!state) return false;
      const plain = !e.shiftKey && !e.altKey && !e.ctrlKey && !e.metaKey;
      const n = state.items.length;
      const item = state.items[state.index];
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        if (n) setState({ ...state, index: (state.index + (e.key === "ArrowDown" ? 1 : -1) + n) % n });
        return true;
      }
      if ((e.key === "Tab" || e.key === "ArrowRight") && plain && item?.isDir) {
        e.preventDefault();
        actions.open(openQuery(item));
        return true;
      }
      if (e.key === "ArrowLeft" && plain && state.mode === "browse" && state.query.endsWith("/")) {
        e.preventDefault();
        const up = state.query.replace(/[^/]*\/$/, "");
        actions.open(up === "/" && !state.query.startsWith("/") ? "" : up);
        return true;
      }
      if ((e.key === "Enter" || e.key === "Tab") && item) {
        e.preventDefault();
        actions.accept(item.path, item.isDir);
        return true;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        setClosedAt(key);
        return true;
      }
      return false;
    },
  };
}

export function ReferencePicker({
  picker,
  onAccept,
  onOpen,
}: {
  picker: PickerHandle;
  onAccept(path: string, isDir: boolean): void;
  onOpen(query: string): void;
}) {
  const state = picker.state!;
  const section =
    state.mode === "browse" ? t("chat:composer.picker.browse") : t("chat:composer.picker.search", { query: state.query });
  return (
    <div
      role="listbox"
      data-testid="reference-picker"
      className="absolute inset-x-0 bottom-full z-30 mb-2 overflow-hidden rounded-xl border border-zinc-200 bg-white text-zinc-900 shadow-xl dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100"
    >
      <div className="flex items-baseline justify-between px-3 pb-1 pt-2 text-[11px] text-zinc-400">
        <span className="font-semibold uppercase tracking-wide">{t("chat:composer.picker.header")}</span>
        <span>{section}</span>
      </div>
      <div className="max-h-64 overflow-y-auto p-1.5">
        {state.mode === "browse" && state.folder && (
          <div
            role="option"
            aria-selected={false}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => onAccept(state.folder!.path, true)}
            className="flex cursor-pointer items-center gap-2 rounded-lg px-2 py-1.5 text-[13px] text-zinc-600 hover:bg-zinc-50 dark:text-zinc-300 dark:hover:bg-zinc-800/60"
          >
            <FolderOpen className="size-4 text-zinc-400" />
            {t("chat:composer.picker.thisFolder")}
          </div>
        )}
        {state.loading && state.items.length === 0 && <p className="px-2 py-2 text-[13px] text-zinc-500">{t("chat:composer.picker.searching")}</p>}
        {!state.loading && state.unreadable && <p className="px-2 py-2 text-[13px] text-zinc-500">{t("chat:composer.picker.unreadable")}</p>}
        {!state.loading && !state.unreadable && state.items.length === 0 && (
          <p className="px-2 py-2 text-[13px] text-zinc-500">{t("chat:composer.picker.empty")}</p>
        )}
        {state.items.map((item, i) => {
          const Icon = item.isDir ? Folder : File;
          return (
            <div
              key={item.path}
              role="option"
              data-path={item.path}
              aria-selected={i === state.index}
              onMouseDown={(e) => e.preventDefault()}
              onMouseMove={() => picker.setIndex(i)}
              onClick={() => onAccept(item.path, item.isDir)}
              className={`flex cursor-pointer items-center gap-2 rounded-lg px-2 py-1.5 text-[13px] ${i === state.index ? "bg-zinc-100 dark:bg-zinc-800" : ""}`}
            >
              <Icon className={`size-4 shrink-0 ${item.isDir ? "text-amber-500" : "text-zinc-400"}`} />
              <span className="truncate">{item.label}</span>
              {item.isDir && (
                <button
                  type="button"
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={(e) => {
                    e.stopPropagation();
                    onOpen(state.mode === "browse" && state.folder ? `${state.folder.base}${item.label}/` : `${item.label}/`);
                  }}
                  className="ml-auto shrink-0 rounded px-1.5 text-[11px] text-zinc-400 hover:bg-zinc-200 hover:text-zinc-700 dark:hover:bg-zinc-700 dark:hover:text-zinc-200"
                >
                  {t("chat:composer.picker.open", { name: item.label })}
                </button>
              )}
            </div>
          );
        })}
      </div>
      <div className="border-t border-zinc-200 px-3 py-1 text-[11px] text-zinc-400 dark:border-zinc-800">{t("chat:composer.picker.keys")}</div>
    </div>
  );
}
