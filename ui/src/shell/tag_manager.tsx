// The tag manager: rename a tag, change its tone, merge it into another tag, or delete it (its
// conversations stay, without it).
import * as Dialog from "@radix-ui/react-dialog";
import { Trash2 } from "lucide-react";
import { useState, useSyncExternalStore } from "react";
import type { ConversationTag } from "../agent/repo/types";
import { t } from "../i18n";
import { toaster } from "../util/toasts";
import { TAG_NAME_MAX, TAG_TONES, toneOf, TONE_DOT } from "./tags";

export interface TagIndex {
  subscribe(listener: () => void): () => void;
  tagsSnapshot(): ConversationTag[];
  renameTag(id: string, name: string, color?: string): Promise<void>;
  deleteTag(id: string): Promise<void>;
  mergeTags(sourceId: string, targetId: string): Promise<number>;
}

const failed = (err: unknown) => toaster.push("danger", err instanceof Error ? err.message : String(err));

export function TagManager({ index, open, onClose }: { index: TagIndex; open: boolean; onClose: () => void }) {
  const tags = useSyncExternalStore((l) => index.subscribe(l), () => index.tagsSnapshot());
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/35" />
        <Dialog.Content className="fixed top-1/2 left-1/2 z-50 flex max-h-[min(560px,calc(100vh-48px))] w-[min(480px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 flex-col rounded-xl bg-white p-5 text-zinc-900 shadow-2xl dark:bg-zinc-900 dark:text-zinc-100"
          data-dialog="tags" aria-describedby={undefined}>
          <Dialog.Title className="m-0 mb-3 text-base font-semibold">{t("shell:tags.manageTitle")}</Dialog.Title>
          <div className="min-h-0 flex-1 space-y-2 overflow-y-auto">
            {tags.length === 0 && <p className="m-0 py-4 text-center text-[13px] text-zinc-500">{t("shell:tags.empty")}</p>}
            {tags.map((tag) => <TagLine key={tag.id} tag={tag} tags={tags} index={index} />)}
          </div>
          <div className="mt-4 flex justify-end">
            <Dialog.Close asChild>
              <button type="button" className="rounded-lg border border-zinc-300 px-3 py-1.5 text-[13px] font-medium hover:bg-zinc-500/10 dark:border-zinc-600">{t("common:nav.close")}</button>
            </Dialog.Close>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function TagLine({ tag, tags, index }: { tag: ConversationTag; tags: ConversationTag[]; index: TagIndex }) {
  const [name, setName] = useState(tag.name);
  const tone = toneOf(tag);
  const rename = () => {
    const clean = name.trim();
    if (!clean || clean === tag.name) return setName(tag.name);
    index.renameTag(tag.id, clean).catch((err) => (setName(tag.name), failed(err)));
  };
  const merge = (targetId: string) => {
    const target = tags.find((t) => t.id === targetId);
    if (!target) return;
    index.mergeTags(tag.id, targetId).then(
      (count) => toaster.push("ok", t("shell:tags.merged", { from: tag.name, to: target.name, count })),
      failed,
    );
  };
  return (
    <div className="flex items-center gap-2 rounded-lg border border-zinc-200 px-2.5 py-2 dark:border-zinc-700" data-tag-line={tag.id}>
      <input className="min-w-0 flex-1 rounded-md border border-transparent bg-transparent px-1.5 py-1 text-[13px] text-inherit outline-none hover:border-zinc-300 focus:border-indigo-500 dark:hover:border-zinc-600"
        value={name} maxLength={TAG_NAME_MAX} aria-label={t("shell:tags.rename")} data-rename=""
        onChange={(e) => setName(e.target.value.slice(0, TAG_NAME_MAX))} onBlur={rename}
        onKeyDown={(e) => e.key === "Enter" && !e.nativeEvent.isComposing && (e.currentTarget as HTMLInputElement).blur()} />
      <div className="flex shrink-0 gap-1" role="radiogroup" aria-label={t("shell:tags.color")}>
        {TAG_TONES.map((value) => (
          <button key={value} type="button" role="radio" aria-checked={value === tone} aria-label={t(`shell:tags.tones.${value}`)} title={t(`shell:tags.tones.${value}`)}
            className={`size-4 rounded-full ${TONE_DOT[value]} ${value === tone ? "ring-2 ring-zinc-900 ring-offset-1 dark:ring-zinc-100 dark:ring-offset-zinc-900" : "opacity-70 hover:opacity-100"}`}
            data-tone={value} onClick={() => value !== tone && index.renameTag(tag.id, tag.name, value).catch(failed)} />
        ))}
      </div>
      {tags.length > 1 && (
        <select className="w-28 shrink-0 rounded-md border border-zinc-300 bg-transparent px-1 py-1 text-[12px] text-inherit dark:border-zinc-600" value="" aria-label={t("shell:tags.mergeInto")}
          data-merge="" onChange={(e) => merge(e.target.value)}>
          <option value="">{t("shell:tags.mergeInto")}</option>
          {tags.filter((o) => o.id !== tag.id).map((o) => <option key={o.id} value={o.id}>{o.name}</option>)}
        </select>
      )}
      <button type="button" className="inline-flex size-7 shrink-0 items-center justify-center rounded-md text-zinc-500 hover:bg-red-500/10 hover:text-red-600" aria-label={t("shell:tags.delete")} title={t("shell:tags.delete")}
        data-delete="" onClick={() => index.deleteTag(tag.id).then(() => toaster.push("info", t("shell:tags.deleted", { name: tag.name })), failed)}>
        <Trash2 size={14} />
      </button>
    </div>
  );
}
