// The actions on one conversation (pin, favourite, rename, move to another workspace, archive or
// restore, delete) with their menu items and dialogs, shared by the session sidebar's rows and the
// conversation header.
import * as Dialog from "@radix-ui/react-dialog";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Archive, ArchiveRestore, Check, FolderInput, MoreHorizontal, Pencil, Pin, PinOff, Star, StarOff, Tag, Trash2 } from "lucide-react";
import { useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import type { ConversationRow, ConversationTag } from "../agent/repo/types";
import { defaultTagTone, TAG_NAME_MAX, toneOf, TONE_DOT } from "./tags";
import { t } from "../i18n";
import { toaster } from "../util/toasts";

// What the actions need of the conversation service.
export interface SessionActionsIndex {
  subscribe(listener: () => void): () => void;
  tagsSnapshot(): ConversationTag[];
  createTag(name: string, color?: string): Promise<ConversationTag>;
  setTags(id: string, tagIds: string[], op: "add" | "remove"): Promise<void>;
  rename(id: string, title: string): Promise<void>;
  setFavorite(id: string, on: boolean): Promise<void>;
  setPinned(id: string, on: boolean): Promise<void>;
  setArchived(id: string, on: boolean): Promise<void>;
  delete(id: string): Promise<void>;
}

// A workspace a conversation can be moved to.
export interface MoveTarget {
  id: string;
  name: string;
}

// Where conversations can move, and the move itself (which the running engine must follow).
export interface ConversationMoves {
  live: readonly MoveTarget[];
  moveConversation(conversationId: string, workspaceId: string): Promise<void>;
}

export const iconButton = "inline-flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-zinc-500 hover:bg-zinc-500/15 hover:text-zinc-900 dark:text-zinc-400 dark:hover:text-zinc-100";
export const menuContent = "z-50 min-w-44 rounded-lg border border-zinc-200 bg-white p-1 text-[13px] text-zinc-800 shadow-lg dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100";
export const menuItem = "flex cursor-default select-none items-center gap-2 rounded-md px-2 py-1.5 outline-none data-[highlighted]:bg-zinc-500/15 data-[disabled]:opacity-40";

export interface RowActions {
  pin(row: ConversationRow): void;
  favorite(row: ConversationRow): void;
  rename(row: ConversationRow): void;
  archive(row: ConversationRow): void;
  remove(row: ConversationRow): void;
  toggleTag(row: ConversationRow, tagId: string): void;
  // Creates a tag (or finds the one of that name) and puts it on the row.
  addNewTag(row: ConversationRow, name: string): void;
  tags(): ConversationTag[];
  subscribeTags(listener: () => void): () => void;
  // The workspaces the row can move to (every live one but its own).
  moveTargets(row: ConversationRow): readonly MoveTarget[];
  moveTo(row: ConversationRow, target: MoveTarget): void;
}

export function useSessionActions(
  index: SessionActionsIndex,
  o: { running: (row: ConversationRow) => boolean; selectedId: string | null; onLeave?: () => void; workspaces?: ConversationMoves },
): { actions: RowActions; dialogs: ReactNode } {
  const [renaming, setRenaming] = useState<ConversationRow | null>(null);
  const [deleting, setDeleting] = useState<ConversationRow | null>(null);
  const act = (work: Promise<unknown>) => void work.catch((err) => toaster.push("danger", err instanceof Error ? err.message : String(err)));
  const actions: RowActions = {
    pin: (r) => act(index.setPinned(r.id, r.pinnedAt === undefined)),
    favorite: (r) => act(index.setFavorite(r.id, !r.favorite)),
    rename: (r) => setRenaming(r),
    archive: (r) => {
      const on = r.status !== "archived";
      act(index.setArchived(r.id, on).then(() => on && toaster.push("info", t("shell:sidebar.archived"))));
    },
    remove: (r) => {
      if (o.running(r)) return toaster.push("warn", t("shell:sidebar.deleteRunning"));
      setDeleting(r);
    },
    toggleTag: (r, tagId) => act(index.setTags(r.id, [tagId], r.tagIds.includes(tagId) ? "remove" : "add")),
    addNewTag: (r, name) => {
      const clean = name.trim().slice(0, TAG_NAME_MAX);
      if (!clean) return;
      act(index.createTag(clean, defaultTagTone(clean)).then((tag) => (r.tagIds.includes(tag.id) ? undefined : index.setTags(r.id, [tag.id], "add"))));
    },
    tags: () => index.tagsSnapshot(),
    subscribeTags: (l) => index.subscribe(l),
    moveTargets: (r) => (o.workspaces?.live ?? []).filter((w) => w.id !== r.workspaceId),
    moveTo: (r, target) => act(o.workspaces!.moveConversation(r.id, target.id).then(() =>
      toaster.push("ok", t("shell:sidebar.moved", { name: target.name }), { description: t("shell:sidebar.movedHint") }))),
  };
  const dialogs = (
    <>
      <RenameDialog row={renaming} onClose={() => setRenaming(null)} onSave={(r, title) => act(index.rename(r.id, title))} />
      <DeleteDialog row={deleting} onClose={() => setDeleting(null)} onDelete={(r) => {
        act(index.delete(r.id).then(() => r.id === o.selectedId && o.onLeave?.()));
      }} />
    </>
  );
  return { actions, dialogs };
}

export function RowMenu({ row, actions }: { row: ConversationRow; actions: RowActions }) {
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button type="button" className={iconButton + " h-6 w-6 opacity-0 group-hover:opacity-100 focus-visible:opacity-100 data-[state=open]:opacity-100"}
          aria-label={t("shell:sidebar.actions")} data-action="row-menu">
          <MoreHorizontal size={15} />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className={menuContent} align="start" sideOffset={4}>
          <SessionMenuItems row={row} actions={actions} />
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

// The actions on one conversation, shared by its row in the sidebar and its header.
export function SessionMenuItems({ row, actions, extra }: { row: ConversationRow; actions: RowActions; extra?: ReactNode }) {
  const pinned = row.pinnedAt !== undefined;
  const archived = row.status === "archived";
  return (
    <>
          <DropdownMenu.Item className={menuItem} data-menu="pin" onSelect={() => actions.pin(row)}>
            {pinned ? <PinOff size={14} /> : <Pin size={14} />}{t(pinned ? "shell:sidebar.unpin" : "shell:sidebar.pin")}
          </DropdownMenu.Item>
          <DropdownMenu.Item className={menuItem} data-menu="favorite" onSelect={() => actions.favorite(row)}>
            {row.favorite ? <StarOff size={14} /> : <Star size={14} />}{t(row.favorite ? "shell:sidebar.unfavorite" : "shell:sidebar.favorite")}
          </DropdownMenu.Item>
          <DropdownMenu.Item className={menuItem} data-menu="rename" onSelect={() => actions.rename(row)}>
            <Pencil size={14} />{t("shell:sidebar.rename")}
          </DropdownMenu.Item>
          <MoveSubmenu row={row} actions={actions} />
          <DropdownMenu.Item className={menuItem} data-menu="archive" onSelect={() => actions.archive(row)}>
            {archived ? <ArchiveRestore size={14} /> : <Archive size={14} />}{t(archived ? "shell:sidebar.restore" : "shell:sidebar.archive")}
          </DropdownMenu.Item>
          <TagsSubmenu row={row} actions={actions} />
          {extra}
          <DropdownMenu.Separator className="my-1 h-px bg-zinc-200 dark:bg-zinc-700" />
          <DropdownMenu.Item className={menuItem + " text-red-600 dark:text-red-400"} data-menu="delete" onSelect={() => actions.remove(row)}>
            <Trash2 size={14} />{t("shell:sidebar.delete")}
          </DropdownMenu.Item>
    </>
  );
}

const dialogOverlay = "fixed inset-0 z-50 bg-black/35";
const dialogContent = "fixed top-1/2 left-1/2 z-50 w-[min(420px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 rounded-xl bg-white p-5 text-zinc-900 shadow-2xl dark:bg-zinc-900 dark:text-zinc-100";
const buttonBase = "rounded-lg border px-3 py-1.5 text-[13px] font-medium";
const secondary = buttonBase + " border-zinc-300 bg-transparent text-inherit hover:bg-zinc-500/10 dark:border-zinc-600";
const primary = buttonBase + " border-indigo-600 bg-indigo-600 text-white hover:bg-indigo-500";

function RenameDialog({ row, onClose, onSave }: { row: ConversationRow | null; onClose: () => void; onSave: (row: ConversationRow, title: string) => void }) {
  const [title, setTitle] = useState("");
  const [error, setError] = useState(false);
  useEffect(() => {
    setTitle(row?.title ?? "");
    setError(false);
  }, [row]);
  const submit = () => {
    const name = title.trim();
    if (!row) return;
    if (!name) return setError(true);
    onSave(row, name);
    onClose();
  };
  return (
    <Dialog.Root open={row !== null} onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className={dialogOverlay} />
        <Dialog.Content className={dialogContent} data-dialog="rename" aria-describedby={undefined}>
          <Dialog.Title className="m-0 mb-3 text-base font-semibold">{t("shell:sidebar.renameTitle")}</Dialog.Title>
          <form onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}>
            <input className="w-full rounded-lg border border-zinc-300 bg-transparent px-2.5 py-1.5 text-[13px] text-inherit outline-none focus:border-indigo-500 dark:border-zinc-600"
              value={title} autoFocus aria-invalid={error} onChange={(e) => {
                setTitle(e.target.value);
                setError(false);
              }} />
            {error && <p className="m-0 mt-1.5 text-[12px] text-red-600" role="alert">{t("shell:sidebar.renameEmpty")}</p>}
            <div className="mt-4 flex justify-end gap-2">
              <Dialog.Close asChild><button type="button" className={secondary}>{t("common:action.cancel")}</button></Dialog.Close>
              <button type="submit" className={primary}>{t("common:action.save")}</button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function DeleteDialog({ row, onClose, onDelete }: { row: ConversationRow | null; onClose: () => void; onDelete: (row: ConversationRow) => void }) {
  return (
    <Dialog.Root open={row !== null} onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className={dialogOverlay} />
        <Dialog.Content className={dialogContent} data-dialog="delete">
          <Dialog.Title className="m-0 mb-2 text-base font-semibold">{t("shell:sidebar.deleteTitle")}</Dialog.Title>
          <Dialog.Description className="m-0 text-[13px] text-zinc-600 dark:text-zinc-400">{t("shell:sidebar.deleteBody")}</Dialog.Description>
          <div className="mt-4 flex justify-end gap-2">
            <Dialog.Close asChild><button type="button" className={secondary}>{t("common:action.cancel")}</button></Dialog.Close>
            <button type="button" className={buttonBase + " border-red-600 bg-red-600 text-white hover:bg-red-500"} data-confirm="delete"
              onClick={() => {
                if (row) onDelete(row);
                onClose();
              }}>
              {t("shell:sidebar.delete")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// The row's tags: toggle the existing ones, or name a new one.
function TagsSubmenu({ row, actions }: { row: ConversationRow; actions: RowActions }) {
  const tags = useSyncExternalStore(actions.subscribeTags, actions.tags);
  const [name, setName] = useState("");
  return (
    <DropdownMenu.Sub>
      <DropdownMenu.SubTrigger className={menuItem} data-menu="tags">
        <Tag size={14} />
        <span className="flex-1">{t("shell:tags.menu")}</span>
        <span aria-hidden className="text-zinc-400">›</span>
      </DropdownMenu.SubTrigger>
      <DropdownMenu.Portal>
        <DropdownMenu.SubContent className={menuContent + " w-56"} sideOffset={4}>
          {tags.map((tag) => (
            <DropdownMenu.CheckboxItem key={tag.id} className={menuItem} checked={row.tagIds.includes(tag.id)} data-tag={tag.id}
              onSelect={(e) => {
                e.preventDefault();
                actions.toggleTag(row, tag.id);
              }}>
              <span className={`size-2 shrink-0 rounded-full ${TONE_DOT[toneOf(tag)]}`} aria-hidden />
              <span className="min-w-0 flex-1 truncate">{tag.name}</span>
              <DropdownMenu.ItemIndicator><Check size={14} /></DropdownMenu.ItemIndicator>
            </DropdownMenu.CheckboxItem>
          ))}
          {tags.length > 0 && <DropdownMenu.Separator className="my-1 h-px bg-zinc-200 dark:bg-zinc-700" />}
          <input
            className="m-1 w-[calc(100%-8px)] rounded-md border border-zinc-300 bg-transparent px-2 py-1 text-[12px] text-inherit outline-none placeholder:text-zinc-400 focus:border-indigo-500 dark:border-zinc-600"
            placeholder={t("shell:tags.newPlaceholder")}
            aria-label={t("shell:tags.newPlaceholder")}
            maxLength={TAG_NAME_MAX}
            value={name}
            data-new-tag=""
            onChange={(e) => setName(e.target.value.slice(0, TAG_NAME_MAX))}
            // The menu's type-ahead and arrow keys stay out of the field.
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.key === "Enter" && !e.nativeEvent.isComposing) {
                actions.addNewTag(row, name);
                setName("");
              }
            }}
          />
        </DropdownMenu.SubContent>
      </DropdownMenu.Portal>
    </DropdownMenu.Sub>
  );
}

// The live workspaces the conversation can move to; nothing when there is no other.
function MoveSubmenu({ row, actions }: { row: ConversationRow; actions: RowActions }) {
  const targets = actions.moveTargets(row);
  if (targets.length === 0) return null;
  return (
    <DropdownMenu.Sub>
      <DropdownMenu.SubTrigger className={menuItem} data-menu="move">
        <FolderInput size={14} />
        <span className="flex-1">{t("shell:sidebar.move")}</span>
        <span aria-hidden className="text-zinc-400">›</span>
      </DropdownMenu.SubTrigger>
      <DropdownMenu.Portal>
        <DropdownMenu.SubContent className={menuContent + " max-w-64"} sideOffset={4}>
          {targets.map((w) => (
            <DropdownMenu.Item key={w.id} className={menuItem} data-move-to={w.id} onSelect={() => actions.moveTo(row, w)}>
              <span className="min-w-0 flex-1 truncate">{w.name}</span>
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.SubContent>
      </DropdownMenu.Portal>
    </DropdownMenu.Sub>
  );
}
