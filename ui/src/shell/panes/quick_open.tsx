// Quick open in the Files tab: the workspace's file index (ignore files honoured), filtered by
// name as the user types; choosing a file opens it in the viewer.
import { useEffect, useMemo, useState } from "react";
import { t } from "../../i18n";
import { quickOpenMatches } from "./file_tree";

export type FileIndex = (root: string) => Promise<{ files: unknown }>;

type Loaded = { state: "loading" } | { state: "ready"; files: Array<{ root: string; rel: string }> } | { state: "failed" };

export function QuickOpen({ roots, index, onOpen, onClose }: { roots: readonly string[]; index: FileIndex; onOpen: (root: string, path: string) => void; onClose: () => void }) {
  const [query, setQuery] = useState("");
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });
  useEffect(() => {
    let live = true;
    Promise.all(roots.map(async (root) => {
      const r = await index(root);
      const files = Array.isArray(r.files) ? r.files.filter((f): f is string => typeof f === "string") : [];
      return files.map((rel) => ({ root, rel }));
    })).then((all) => live && setLoaded({ state: "ready", files: all.flat() }), () => live && setLoaded({ state: "failed" }));
    return () => {
      live = false;
    };
  }, [roots, index]);
  const shown = useMemo(() => {
    if (loaded.state !== "ready") return [];
    const keyed = new Map(loaded.files.map((f) => [roots.length > 1 ? `${f.root}/${f.rel}` : f.rel, f]));
    return quickOpenMatches([...keyed.keys()], query).map((k) => ({ key: k, ...keyed.get(k)! }));
  }, [loaded, query, roots.length]);
  return (
    <div className="border-b border-zinc-200/70 px-2 pb-2 dark:border-zinc-800" data-quick-open="">
      <input className="w-full rounded-md border border-zinc-300 bg-transparent px-2 py-1 text-[13px] dark:border-zinc-700" autoFocus value={query}
        placeholder={t("terminal:files.quickOpen")} aria-label={t("terminal:files.quickOpen")}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") onClose();
          if (e.key === "Enter" && shown[0]) onOpen(shown[0].root, `${shown[0].root.replace(/\/+$/, "")}/${shown[0].rel}`);
        }} />
      <div className="mt-1 max-h-60 overflow-y-auto text-[13px]">
        {loaded.state === "loading" && <p className="m-0 p-1 text-zinc-500">{t("shell:pane.loading")}</p>}
        {loaded.state === "failed" && <p className="m-0 p-1 text-red-600 dark:text-red-400">{t("terminal:files.indexFailed")}</p>}
        {loaded.state === "ready" && loaded.files.length === 0 && <p className="m-0 p-1 text-zinc-500">{t("terminal:files.noFiles")}</p>}
        {loaded.state === "ready" && loaded.files.length > 0 && shown.length === 0 && <p className="m-0 p-1 text-zinc-500">{t("terminal:files.noMatch")}</p>}
        {shown.map((f) => (
          <button key={f.key} type="button" className="block w-full truncate rounded border-0 bg-transparent px-1.5 py-0.5 text-left hover:bg-zinc-500/10" data-quick-file={f.rel}
            title={f.key} onClick={() => onOpen(f.root, `${f.root.replace(/\/+$/, "")}/${f.rel}`)}>
            {f.key}
          </button>
        ))}
      </div>
    </div>
  );
}
