// The composer: the input under a conversation. It edits one message, keeps it as a draft per
// conversation, offers file references (@), commands and playbooks (/), attachments (picker,
// paste, dropped files), the model and reasoning-effort controls and the context gauge, and
// sends; while a turn runs it offers interjecting or queueing instead of stopping.
import { ArrowUp, FileText, Loader2, Paperclip, Plug, Square, X, Zap } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type ClipboardEvent, type KeyboardEvent, type ReactNode } from "react";
import { composerDrafts } from "../agent/chat/drafts";
import { t } from "../i18n";
import { capabilities } from "../platform/capabilities";
import { platform } from "../platform/adapter";
import { settings } from "../stores/settings";
import { useStore } from "../stores/store";
import { toaster } from "../util/toasts";
import { AttachmentUploads, type UploadRow } from "./attachments/uploads";
import { reencodeImage } from "./attachments/reencode";
import type { UploadDeps } from "./attachments/upload_source";
import { COMPACT_COMMAND, manualMenuEntry, menuQuery, menuTabs, rankMenu, type ManualEntry, type MenuEntry } from "./command_menu";
import { CommandMenu } from "./command_menu_view";
import { AgentChooser, ApprovalSelector, type AgentChooserProps, type ApprovalSelectorProps } from "./leading_controls";
import { PlusMenu, type AutoSkill } from "./plus_menu";
import { ReferencePicker, useReferencePicker } from "./reference_picker";
import { toggleSkill } from "./skills_toggle";
import { composerInserts } from "./insert_channel";
import { appendInserted, gaugeOf, sendAction, splitEntryPrefix, type ContextUsage } from "./message";
import { nativeComposerFiles, listenFileDrops, type ComposerFiles } from "./native_files";
import { EffortChip } from "./model_picker/effort_chip";
import type { EffortChoice } from "./model_picker/effort";
import { ModelPicker, type ModelPickerProps } from "./model_picker/model_picker";
import { canReference, findReferences, referenceToken } from "./reference_token";
import { expandText, shortenPath, shortenText, type ShortMap } from "./shorten";
import { fileExtension, imageMediaType } from "../util/file_kind";

export const INPUT_MAX_HEIGHT_PX = 176;
export const THUMBNAILS_MAX = 8;
// A key within this long after a composition ended still belongs to it.
const COMPOSITION_GRACE_MS = 100;
const IME_KEY_CODE = 229;
const THUMBNAIL_EXTENSIONS = new Set(["png", "jpg", "jpeg", "webp", "gif", "svg", "bmp", "ico", "avif"]);

export type MidTurnMode = "interject" | "queue";

// What the screen around the composer must say about the conversation. Every member is
// required (null or empty where it does not apply), so a screen that forgets one fails to
// compile instead of silently losing the feature; the application builds it in one place.
export interface ComposerSurroundings {
  // The conversation's workspace: "@" references and the approval choice need one.
  workspace: { path: string; roots: string[] } | null;
  // The workspace's approval mode; null where shell commands cannot run.
  approval: ApprovalSelectorProps | null;
  agents: AgentChooserProps | null;
  contextUsage: ContextUsage | null;
  // Skills the model calls by itself, switched per user.
  autoSkills: AutoSkill[];
  // Playbooks and servers to invoke by name.
  manualEntries: ManualEntry[];
  // The model can see images.
  vision: boolean;
  // The conversation outgrew the model's window: offer a new one.
  tooLong: boolean;
  onNewSession(): void;
  model: ModelPickerProps | null;
  effort: { value: EffortChoice; onChange(value: EffortChoice): void } | null;
  onFocusTrigger(): void;
}

export interface ComposerProps extends ComposerSurroundings {
  draftKey: string;
  onSend(text: string, options?: { mode: MidTurnMode }): void;
  onCompact(instructions?: string): void;
  onStop(): void;
  streaming: boolean;
  stopping?: boolean;
  // No signed-in user.
  disabled?: boolean;
  inject?: { text: string; files?: string[]; nonce: number };
  // What the composer asks of the machine; the native host's by default.
  files?: ComposerFiles;
  uploadDeps?: Partial<UploadDeps>;
  leading?: ReactNode;
}

// Surroundings that offer nothing: for a composer outside any conversation.
export const NO_SURROUNDINGS: ComposerSurroundings = {
  workspace: null,
  approval: null,
  agents: null,
  contextUsage: null,
  autoSkills: [],
  manualEntries: [],
  vision: true,
  tooLong: false,
  onNewSession: () => {},
  model: null,
  effort: null,
  onFocusTrigger: () => {},
};

function defaultUploadDeps(over: Partial<UploadDeps> | undefined): UploadDeps {
  const native = platform().kind === "native";
  return {
    call: (command, args, signal) => (platform().native(command, args) as Promise<never>).then((v) => {
      if (signal?.aborted) throw Object.assign(new Error("cancelled"), { name: "AbortError" });
      return v;
    }),
    supported: native || capabilities().canAttachFiles,
    pathsAvailable: native || capabilities().canPickFilePaths,
    encoder: reencodeImage,
    ...over,
  };
}

function isImagePath(path: string): boolean {
  const ext = fileExtension(path);
  return ext !== null && THUMBNAIL_EXTENSIONS.has(ext);
}

function fitHeight(el: HTMLTextAreaElement): void {
  el.style.height = "auto";
  el.style.height = `${Math.min(el.scrollHeight, INPUT_MAX_HEIGHT_PX)}px`;
  el.style.overflowY = el.scrollHeight > INPUT_MAX_HEIGHT_PX ? "auto" : "hidden";
}

// The height follows the text, and the width too: a narrower column (a side pane opening)
// wraps the text or the placeholder onto more lines.
function useAutoGrow(ref: React.RefObject<HTMLTextAreaElement | null>, text: string, placeholder: string) {
  useEffect(() => {
    if (ref.current) fitHeight(ref.current);
  }, [ref, text, placeholder]);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      fitHeight(el);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
}

export function Composer(props: ComposerProps) {
  const enterToSend = useStore(settings().store, (s) => s.enterToSend);
  const midTurnDefault = useStore(settings().store, (s) => s.midTurnSend);
  const enabledSkills = useStore(settings().store, (s) => s.enabledSkills);
  const files = useMemo(() => props.files ?? nativeComposerFiles(), [props.files]);
  const [text, setTextState] = useState("");
  const [entry, setEntry] = useState<ManualEntry | null>(null);
  const [caret, setCaret] = useState(0);
  const [menuHiddenFor, setMenuHiddenFor] = useState<string | null>(null);
  const [menuIndex, setMenuIndex] = useState(0);
  const [menuTab, setMenuTab] = useState<"all" | MenuEntry["group"]>("all");
  const [effortOpen, setEffortOpen] = useState(false);
  const [dropOver, setDropOver] = useState(false);
  const [rows, setRows] = useState<UploadRow[]>([]);
  const [thumbs, setThumbs] = useState<Record<string, string | null>>({});
  const shortMap = useRef<ShortMap>(new Map());
  const input = useRef<HTMLTextAreaElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const highlight = useRef<HTMLDivElement>(null);
  const composing = useRef(false);
  const compositionEnded = useRef(0);
  const textRef = useRef(text);
  textRef.current = text;
  const entries = props.manualEntries;

  const saveDraft = useCallback(
    (shown: string, chosen: ManualEntry | null) => {
      const skill = chosen ? { id: chosen.id, kind: chosen.kind ?? "skill" } : undefined;
      composerDrafts().save(props.draftKey, expandText(shown, shortMap.current), skill);
    },
    [props.draftKey],
  );

  const setText = useCallback(
    (next: string, chosen: ManualEntry | null = entry) => {
      textRef.current = next;
      setTextState(next);
      saveDraft(next, chosen);
    },
    [entry, saveDraft],
  );

  // Moves the caret now for the pickers and in the input once it shows the new text.
  const pendingCaret = useRef<number | null>(null);
  const moveCaret = useCallback((pos: number) => {
    pendingCaret.current = pos;
    setCaret(pos);
    requestAnimationFrame(() => {
      if (pendingCaret.current !== pos) return;
      pendingCaret.current = null;
      input.current?.setSelectionRange(pos, pos);
    });
  }, []);

  // A new draft key loads that key's draft and chosen entry.
  useEffect(() => {
    shortMap.current = new Map();
    const draft = composerDrafts().get(props.draftKey);
    const chosen = draft?.skill ? (entries.find((e) => e.id === draft.skill!.id && (e.kind ?? "skill") === draft.skill!.kind) ?? null) : null;
    setTextState(draft ? shortenText(draft.text, shortMap.current) : "");
    setEntry(chosen);
    // Entries arriving later do not reload the draft.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.draftKey]);

  const insertAtCaret = useCallback(
    (piece: string) => {
      const el = input.current;
      const current = textRef.current;
      const at = Math.min(current.length, pendingCaret.current ?? (el ? el.selectionStart : current.length));
      const before = current.slice(0, at);
      const lead = before && !/\s$/.test(before) ? " " : "";
      const next = before + lead + piece + current.slice(at);
      setText(next);
      moveCaret((before + lead + piece).length);
    },
    [setText, moveCaret],
  );

  const addReference = useCallback(
    (path: string) => {
      if (!canReference(path)) {
        toaster.push("warn", t("chat:composer.attach.quoteName", { name: path.split("/").pop() ?? path }));
        return;
      }
      insertAtCaret(`${referenceToken(shortenPath(path, shortMap.current))!} `);
    },
    [insertAtCaret],
  );

  // Stored paths arrive through callbacks made once: they call the latest insert.
  const addReferenceRef = useRef(addReference);
  addReferenceRef.current = addReference;
  const uploadDeps = useMemo(() => defaultUploadDeps(props.uploadDeps), [props.uploadDeps]);
  const uploads = useMemo(
    () =>
      new AttachmentUploads(uploadDeps, {
        onStored: (path) => addReferenceRef.current(path),
        warn: (w) => toaster.push("warn", w),
        fail: (f) => toaster.push("danger", f),
      }),
    // One upload queue per composer.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  useEffect(() => {
    const stop = uploads.rows.subscribe((s) => setRows(s.rows));
    return () => {
      stop();
      uploads.dispose();
    };
  }, [uploads]);
  const uploading = rows.some((r) => !r.path);
  const attachable = !props.disabled && uploadDeps.supported;

  // Files dropped on the window.
  useEffect(
    () =>
      listenFileDrops((drop) => {
        if (drop.type === "over") setDropOver(true);
        else setDropOver(false);
        if (drop.type === "drop" && drop.paths?.length && attachable) void uploads.add(drop.paths.map((path) => ({ kind: "path", path })));
      }),
    [uploads, attachable],
  );

  // Inject records replace the text.
  const lastNonce = useRef<number | null>(null);
  useEffect(() => {
    const inject = props.inject;
    if (!inject || inject.nonce === lastNonce.current) return;
    lastNonce.current = inject.nonce;
    const split = splitEntryPrefix(inject.text, entries);
    setEntry(split.entry);
    setText(shortenText(split.text, shortMap.current), split.entry);
    if (inject.files?.length && attachable) void uploads.add(inject.files.map((path) => ({ kind: "path", path })));
    input.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.inject?.nonce]);

  // The insert channel appends.
  useEffect(
    () =>
      composerInserts.subscribe((s, prev) => {
        if (!s.last || s.last === prev.last) return;
        setText(appendInserted(textRef.current, shortenText(s.last.text, shortMap.current)));
      }),
    [setText],
  );

  // Thumbnails of referenced images.
  const imageRefs = useMemo(() => {
    const seen: string[] = [];
    for (const token of findReferences(text)) {
      const full = shortMap.current.get(token.path) ?? token.path;
      if (full.endsWith("/") || !isImagePath(full) || seen.includes(full)) continue;
      seen.push(full);
      if (seen.length >= THUMBNAILS_MAX) break;
    }
    return seen;
  }, [text]);
  useEffect(() => {
    for (const path of imageRefs) {
      if (path in thumbs) continue;
      const preview = uploads.previewOf(path);
      if (preview) {
        setThumbs((m) => ({ ...m, [path]: preview }));
        continue;
      }
      setThumbs((m) => ({ ...m, [path]: null }));
      files
        .readBytes(path)
        .then((bytes) => {
          const type = imageMediaType(path) ?? "application/octet-stream";
          if (typeof URL.createObjectURL !== "function") return;
          const url = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type }));
          setThumbs((m) => ({ ...m, [path]: url }));
        })
        .catch(() => undefined);
    }
  }, [imageRefs, thumbs, uploads, files]);

  const removeImage = (path: string) => {
    const next = findReferences(text).reduceRight((acc, token) => {
      const full = shortMap.current.get(token.path) ?? token.path;
      if (full !== path) return acc;
      const end = token.index + token.length;
      return acc.slice(0, token.index) + acc.slice(acc[end] === " " ? end + 1 : end);
    }, text);
    setText(next);
  };

  // ---- command menu ----
  const query = menuHiddenFor === text ? null : menuQuery(text);
  const menuEntries = useMemo(() => {
    if (query === null) return [];
    const all: MenuEntry[] = [
      { id: COMPACT_COMMAND, title: t("chat:composer.menu.compactTitle"), description: t("chat:composer.menu.compactDescription"), group: "commands" },
      ...entries.map(manualMenuEntry),
    ];
    return rankMenu(all, query);
  }, [query, entries]);
  const menuShown = menuEntries.filter((e) => menuTab === "all" || e.group === menuTab);
  const menuOpen = query !== null && menuEntries.length > 0;
  useEffect(() => {
    setMenuIndex(0);
    setMenuTab("all");
  }, [query]);

  const pickMenuEntry = (e: MenuEntry) => {
    if (e.id === COMPACT_COMMAND && e.group === "commands") {
      props.onCompact();
      setText("", entry);
      return;
    }
    if (e.manual) {
      setEntry(e.manual);
      setText("", e.manual);
      requestAnimationFrame(() => input.current?.focus());
    }
  };

  // ---- reference picker ----
  const picker = useReferencePicker({ text, caret, workspace: props.workspace ?? undefined, files });

  const acceptReference = (path: string, isDir: boolean) => {
    if (!picker.state) return;
    const { start, query: q } = picker.state;
    const token = referenceToken(shortenPath(isDir && !path.endsWith("/") ? `${path}/` : path, shortMap.current));
    if (!token) {
      toaster.push("warn", t("chat:composer.attach.quoteName", { name: path.split("/").pop() ?? path }));
      return;
    }
    const next = `${text.slice(0, start)}${token} ${text.slice(start + 1 + q.length)}`;
    setText(next);
    picker.close();
    moveCaret(start + token.length + 1);
  };

  const openFolder = (browseQuery: string) => {
    if (!picker.state) return;
    const { start, query: q } = picker.state;
    const next = `${text.slice(0, start)}@${browseQuery}${text.slice(start + 1 + q.length)}`;
    setText(next);
    moveCaret(start + 1 + browseQuery.length);
  };

  // ---- sending ----
  const sendable = !props.disabled && (!!text.trim() || !!entry);
  const otherMode: MidTurnMode = midTurnDefault === "interject" ? "queue" : "interject";

  const send = (mode?: MidTurnMode) => {
    if (props.disabled) return;
    const action = sendAction(expandText(text, shortMap.current), entry);
    if (action.kind === "none") return;
    shortMap.current = new Map();
    setEntry(null);
    setText("", null);
    if (action.kind === "compact") return props.onCompact(action.instructions);
    if (mode && props.streaming && mode !== midTurnDefault) props.onSend(action.text, { mode });
    else props.onSend(action.text);
  };

  const isComposing = (e: KeyboardEvent) =>
    composing.current || e.nativeEvent.isComposing || e.keyCode === IME_KEY_CODE || Date.now() - compositionEnded.current < COMPOSITION_GRACE_MS;

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (isComposing(e)) return;
    const plain = !e.shiftKey && !e.altKey && !e.ctrlKey && !e.metaKey;
    if (e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey && e.key.toLowerCase() === "t" && props.effort) {
      e.preventDefault();
      setEffortOpen(true);
      return;
    }
    if (menuOpen) {
      if (e.altKey && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
        const tabs = menuTabs(menuEntries);
        if (!tabs.length) return;
        e.preventDefault();
        const step = e.key === "ArrowRight" ? 1 : -1;
        setMenuTab(tabs[(tabs.indexOf(menuTab) + step + tabs.length) % tabs.length]);
        setMenuIndex(0);
        return;
      }
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        const n = menuShown.length;
        setMenuIndex((i) => (n ? (i + (e.key === "ArrowDown" ? 1 : -1) + n) % n : 0));
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        setMenuHiddenFor(text);
        return;
      }
      if ((e.key === "Enter" || e.key === "Tab") && plain && menuShown[menuIndex]) {
        e.preventDefault();
        pickMenuEntry(menuShown[menuIndex]);
        return;
      }
    }
    if (e.key === "Backspace" && entry && e.currentTarget.selectionStart === 0 && e.currentTarget.selectionEnd === 0) {
      e.preventDefault();
      setEntry(null);
      setText(text, null);
      return;
    }
    if (picker.state && picker.handleKey(e, { accept: acceptReference, open: openFolder })) return;
    if (e.key === "Tab" && plain && props.streaming && sendable) {
      e.preventDefault();
      send(otherMode);
      return;
    }
    if (e.key === "Escape" && props.streaming) {
      e.preventDefault();
      props.onStop();
      return;
    }
    if (e.key === "Enter") {
      const sends = enterToSend ? !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey : (e.ctrlKey || e.metaKey) && !e.shiftKey;
      if (sends) {
        e.preventDefault();
        send(props.streaming ? midTurnDefault : undefined);
      }
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const pasted = Array.from(e.clipboardData?.files ?? []);
    if (!pasted.length || !attachable) return;
    e.preventDefault();
    void uploads.add(pasted.map((file) => ({ kind: "bytes", file })));
  };

  const pickFiles = async () => {
    if (uploading || !attachable) return;
    if (files.pickPaths) {
      try {
        const paths = await files.pickPaths();
        if (paths.length) await uploads.add(paths.map((path) => ({ kind: "path", path })));
      } catch (err) {
        toaster.push("danger", t("chat:composer.attach.pickFailed", { reason: err instanceof Error ? err.message : String(err) }));
      }
      return;
    }
    fileInput.current?.click();
  };

  const gauge = gaugeOf(props.contextUsage ?? undefined);
  const placeholder = entry
    ? t("chat:composer.placeholderEntry")
    : props.streaming
      ? t(midTurnDefault === "queue" ? "chat:composer.placeholderQueue" : "chat:composer.placeholderInterject")
      : t("chat:composer.placeholder");
  useAutoGrow(input, text, placeholder);
  const attachTitle = uploading
    ? t("chat:composer.attach.preparing")
    : props.vision === false
      ? t("chat:composer.attach.noVision")
      : t("chat:composer.attach.desktop");

  return (
    <div className="@container relative mx-auto w-full max-w-3xl" data-testid="composer">
      {props.tooLong && (
        <div className="mb-2 flex items-center gap-3 rounded-xl border border-amber-300 bg-amber-50 px-3 py-2 text-[13px] text-amber-900 dark:border-amber-500/40 dark:bg-amber-500/10 dark:text-amber-200">
          <span className="flex-1">{t("chat:composer.tooLong.text")}</span>
          <button type="button" onClick={props.onNewSession} className="rounded-md bg-amber-600 px-2.5 py-1 text-xs font-medium text-white">
            {t("chat:composer.tooLong.action")}
          </button>
        </div>
      )}
      {menuOpen && (
        <CommandMenu
          entries={menuEntries}
          shown={menuShown}
          tab={menuTab}
          index={menuIndex}
          onTab={(tab) => {
            setMenuTab(tab);
            setMenuIndex(0);
          }}
          onHover={setMenuIndex}
          onPick={pickMenuEntry}
          workspaceIds={new Set(entries.filter((e) => e.fromProject).map((e) => e.id))}
        />
      )}
      {picker.state && !menuOpen && <ReferencePicker picker={picker} onAccept={acceptReference} onOpen={openFolder} />}
      {props.streaming && sendable && (
        <div className="mb-2 flex justify-end gap-1.5 text-xs" data-testid="mid-turn">
          {[midTurnDefault, otherMode].map((mode, i) => (
            <button
              key={mode}
              type="button"
              onClick={() => send(mode)}
              className={`flex items-center gap-1.5 rounded-lg border px-2.5 py-1 ${i === 0 ? "border-indigo-300 bg-indigo-50 text-indigo-800 dark:border-indigo-500/40 dark:bg-indigo-500/10 dark:text-indigo-200" : "border-zinc-200 text-zinc-600 dark:border-zinc-700 dark:text-zinc-300"}`}
            >
              <span className="font-medium">{t(`chat:composer.midTurn.${mode}`)}</span>
              <span className="opacity-70">{t(`chat:composer.midTurn.${mode}Hint`)}</span>
              <kbd className="rounded bg-black/5 px-1 font-sans text-[10px] dark:bg-white/10">{i === 0 ? "↵" : "Tab"}</kbd>
            </button>
          ))}
        </div>
      )}
      <div
        className={`relative rounded-2xl border bg-white shadow-sm transition-colors dark:bg-zinc-900 ${dropOver ? "border-indigo-400 ring-2 ring-indigo-300/50" : "border-zinc-200 focus-within:border-zinc-300 dark:border-zinc-700 dark:focus-within:border-zinc-600"}`}
      >
        {dropOver && (
          <div className="pointer-events-none absolute inset-0 z-10 flex items-center justify-center rounded-2xl bg-indigo-50/90 text-sm font-medium text-indigo-700 dark:bg-indigo-950/80 dark:text-indigo-200">
            {t("chat:composer.attach.dropOverlay")}
          </div>
        )}
        {(rows.length > 0 || imageRefs.length > 0) && (
          <div className="flex flex-wrap gap-2 px-3 pt-3">
            {imageRefs.map((path) => (
              <div key={path} data-testid="image-thumb" className="group relative size-14 overflow-hidden rounded-lg border border-zinc-200 bg-zinc-50 dark:border-zinc-700 dark:bg-zinc-800">
                {thumbs[path] && <img src={thumbs[path]!} alt="" className="size-full object-cover" />}
                <button
                  type="button"
                  aria-label={t("chat:composer.attach.removeImage", { name: path.split("/").pop() })}
                  onClick={() => removeImage(path)}
                  className="absolute right-0.5 top-0.5 rounded-full bg-black/60 p-0.5 text-white opacity-0 group-hover:opacity-100"
                >
                  <X className="size-3" />
                </button>
              </div>
            ))}
            {rows.filter((r) => !r.path).map((row) => (
              <UploadRowView key={row.id} row={row} onCancel={() => uploads.cancel(row.id)} />
            ))}
          </div>
        )}
        <div className="flex items-start gap-2 px-3 pt-3">
          {entry && (
            <span className="mt-0.5 inline-flex shrink-0 items-center gap-1 rounded-md bg-indigo-50 px-1.5 py-0.5 text-[13px] text-indigo-700 dark:bg-indigo-500/15 dark:text-indigo-300" data-testid="entry-chip">
              {entry.kind === "mcp" ? <Plug className="size-3.5" data-kind="mcp" /> : <Zap className="size-3.5" />}
              {entry.title}
              <button
                type="button"
                aria-label={t("chat:composer.entry.remove", { title: entry.title })}
                onClick={() => {
                  setEntry(null);
                  setText(text, null);
                }}
                className="rounded p-0.5 hover:bg-indigo-100 dark:hover:bg-indigo-500/20"
              >
                <X className="size-3" />
              </button>
            </span>
          )}
          <div className="relative min-w-0 flex-1">
            <div
              ref={highlight}
              aria-hidden
              className="pointer-events-none absolute inset-0 overflow-hidden whitespace-pre-wrap break-words text-[15px] leading-6 text-transparent"
            >
              {highlighted(text)}
            </div>
            <textarea
              ref={input}
              rows={1}
              value={text}
              disabled={props.disabled}
              placeholder={placeholder}
              aria-label={t("chat:composer.placeholder")}
              onChange={(e) => {
                setText(e.target.value);
                setCaret(e.target.selectionStart);
              }}
              onSelect={(e) => setCaret(e.currentTarget.selectionStart)}
              onKeyDown={onKeyDown}
              onScroll={(e) => {
                if (highlight.current) highlight.current.scrollTop = e.currentTarget.scrollTop;
              }}
              onPaste={onPaste}
              onFocus={() => props.onFocusTrigger()}
              onCompositionStart={() => {
                composing.current = true;
              }}
              onCompositionEnd={() => {
                composing.current = false;
                compositionEnded.current = Date.now();
              }}
              className="relative block min-h-6 w-full resize-none bg-transparent text-[15px] leading-6 text-zinc-900 outline-none placeholder:text-zinc-400 disabled:opacity-60 dark:text-zinc-100 dark:placeholder:text-zinc-500"
            />
          </div>
        </div>
        <div className="flex items-center gap-1 px-2 pb-2 pt-1.5">
          {props.leading}
          <PlusMenu
            onAttach={() => void pickFiles()}
            onReference={() => {
              insertAtCaret("@");
              input.current?.focus();
            }}
            onCompact={() => props.onCompact()}
            onUse={(chosen) => {
              setEntry(chosen);
              setText("", chosen);
              input.current?.focus();
            }}
            autoSkills={props.autoSkills}
            enabledSkills={enabledSkills}
            onToggleSkill={(id) => settings().setEnabledSkills(toggleSkill(enabledSkills, props.autoSkills.map((s) => s.id), id))}
            manualEntries={entries}
            attachDisabled={!attachable || uploading}
          />
          <button
            type="button"
            title={attachTitle}
            aria-label={attachTitle}
            disabled={!attachable || uploading}
            onClick={() => void pickFiles()}
            className="inline-flex size-8 items-center justify-center rounded-lg text-zinc-500 hover:bg-zinc-100 hover:text-zinc-800 disabled:opacity-40 dark:text-zinc-400 dark:hover:bg-zinc-800 dark:hover:text-zinc-100"
          >
            {uploading ? <Loader2 className="size-4 animate-spin" /> : <Paperclip className="size-4" />}
          </button>
          <input
            ref={fileInput}
            type="file"
            multiple
            hidden
            onChange={(e) => {
              const chosen = Array.from(e.currentTarget.files ?? []);
              e.currentTarget.value = "";
              if (chosen.length) void uploads.add(chosen.map((file) => ({ kind: "bytes", file })));
            }}
          />
          {props.approval && <ApprovalSelector {...props.approval} />}
          {props.agents && <AgentChooser {...props.agents} />}
          <div className="ml-auto flex min-w-0 items-center gap-1">
            {gauge && <ContextGauge gauge={gauge} usage={props.contextUsage!} />}
            {props.effort && <EffortChip value={props.effort.value} onChange={props.effort.onChange} open={effortOpen} onOpenChange={setEffortOpen} />}
            {props.model && <ModelPicker {...props.model} />}
            {props.streaming && !sendable ? (
              <button
                type="button"
                onClick={props.onStop}
                disabled={props.stopping}
                title={t(props.stopping ? "chat:composer.stopping" : "chat:composer.stop")}
                aria-label={t(props.stopping ? "chat:composer.stopping" : "chat:composer.stop")}
                className="ml-1 inline-flex size-8 shrink-0 items-center justify-center rounded-full bg-zinc-900 text-white disabled:opacity-50 dark:bg-zinc-100 dark:text-zinc-900"
              >
                {props.stopping ? <Loader2 className="size-3.5 animate-spin" /> : <Square className="size-3" fill="currentColor" />}
              </button>
            ) : (
              <button
                type="button"
                onClick={() => send(props.streaming ? midTurnDefault : undefined)}
                disabled={!sendable}
                title={props.streaming ? t(midTurnDefault === "queue" ? "chat:composer.queueButton" : "chat:composer.interjectButton") : t(enterToSend ? "chat:composer.sendHintEnter" : "chat:composer.sendHintCtrl")}
                aria-label={t("chat:composer.send")}
                className="ml-1 inline-flex size-8 shrink-0 items-center justify-center rounded-full bg-indigo-600 text-white hover:bg-indigo-500 disabled:bg-zinc-200 disabled:text-zinc-400 dark:disabled:bg-zinc-800 dark:disabled:text-zinc-500"
              >
                <ArrowUp className="size-4" />
              </button>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}

// The text with its reference tokens marked, laid under the input so the tokens show highlighted.
function highlighted(text: string): ReactNode[] {
  const out: ReactNode[] = [];
  let at = 0;
  for (const token of findReferences(text)) {
    out.push(text.slice(at, token.index));
    out.push(
      <mark key={token.index} className="rounded-sm bg-indigo-100 text-transparent dark:bg-indigo-500/25">
        {text.slice(token.index, token.index + token.length)}
      </mark>,
    );
    at = token.index + token.length;
  }
  // A trailing line break needs a character after it to take its height.
  out.push(`${text.slice(at)}\u200b`);
  return out;
}

function UploadRowView({ row, onCancel }: { row: UploadRow; onCancel(): void }) {
  const percent = row.total > 0 ? Math.floor((row.done / row.total) * 100) : 0;
  return (
    <div className="flex h-14 w-52 items-center gap-2 rounded-lg border border-zinc-200 bg-zinc-50 px-2 dark:border-zinc-700 dark:bg-zinc-800" data-testid="upload-row">
      {row.preview ? <img src={row.preview} alt="" className="size-9 rounded object-cover" /> : <FileText className="size-5 shrink-0 text-zinc-400" />}
      <div className="min-w-0 flex-1">
        <div className="truncate text-xs font-medium">{row.name}</div>
        <div className="mt-1 h-1 overflow-hidden rounded bg-zinc-200 dark:bg-zinc-700">
          <div className="h-full bg-indigo-500 transition-[width]" style={{ width: `${row.phase === "uploading" ? percent : 4}%` }} />
        </div>
      </div>
      <button type="button" aria-label={t("chat:composer.attach.cancel")} onClick={onCancel} className="rounded p-0.5 text-zinc-400 hover:text-zinc-700 dark:hover:text-zinc-200">
        <X className="size-3.5" />
      </button>
    </div>
  );
}

function ContextGauge({ gauge, usage }: { gauge: NonNullable<ReturnType<typeof gaugeOf>>; usage: ContextUsage }) {
  const colour = gauge.tone === "danger" ? "text-red-500" : gauge.tone === "warning" ? "text-amber-500" : "text-zinc-400";
  const r = 7;
  const c = 2 * Math.PI * r;
  return (
    <span
      role="img"
      aria-label={t("chat:composer.gauge.label", { percent: gauge.percent })}
      title={t("chat:composer.gauge.tooltip", { used: usage.used.toLocaleString(), limit: usage.limit.toLocaleString(), percent: gauge.percent })}
      className={`inline-flex h-7 items-center gap-1 px-1 text-[11px] tabular-nums ${colour}`}
    >
      <svg viewBox="0 0 18 18" className="size-3.5 -rotate-90">
        <circle cx="9" cy="9" r={r} fill="none" stroke="currentColor" strokeOpacity="0.3" strokeWidth="2.5" />
        <circle cx="9" cy="9" r={r} fill="none" stroke="currentColor" strokeWidth="2.5" strokeDasharray={`${gauge.fraction * c} ${c}`} />
      </svg>
      <span aria-hidden>{gauge.percent}%</span>
    </span>
  );
}
