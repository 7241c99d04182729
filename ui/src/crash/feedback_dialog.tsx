// The feedback dialog: kind, bug tags, the description and a contact, the diagnostics and an
// optional conversation snapshot (secrets removed), each removable before sending.
import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { t } from "../i18n";
import { useStore } from "../stores/store";
import { toaster } from "../util/toasts";
import { closeFeedback, feedbackDialog } from "./feedback_open";
import { lastCrashScene, markCrashReported, type CrashScene, type KeyValueStorage } from "./crash_scene";
import {
  BUG_TAGS, collectDiagnostics, conversationSnapshot, DESCRIPTION_MAX, DIAGNOSTIC_KEYS, FEEDBACK_KINDS, feedbackRequest, SCOPES, scopeMessages,
  type DiagnosticKey, type Diagnostics, type DiagnosticSources, type FeedbackKind, type Scope, type SnapshotMessage,
} from "./feedback";

export interface FeedbackPrefill {
  rating?: "up" | "down";
  messages?: SnapshotMessage[];
  anchorKey?: string;
  errorDetail?: string;
  crash?: CrashScene | null;
  // Called once the feedback was accepted (a rated answer shows as rated then).
  onSent?: () => void;
}

export interface FeedbackDeps {
  submit(body: Record<string, unknown>): Promise<unknown>;
  sources: DiagnosticSources;
  storage: KeyValueStorage;
}

const chip = "rounded-full border px-3 py-1 text-[12.5px] leading-5 transition-colors";
const chipOn = "border-zinc-900 bg-zinc-900 text-white dark:border-zinc-100 dark:bg-zinc-100 dark:text-zinc-900";
const chipOff = "border-zinc-200 text-zinc-700 hover:bg-zinc-100 dark:border-zinc-700 dark:text-zinc-300 dark:hover:bg-zinc-800";
const field = "w-full rounded-lg border border-zinc-200 bg-white px-3 py-2 text-[13px] outline-none focus:border-zinc-400 dark:border-zinc-700 dark:bg-zinc-950 dark:focus:border-zinc-500";

export function FeedbackDialogHost({ deps }: { deps: FeedbackDeps }) {
  const open = useStore(feedbackDialog, (s) => s.open);
  const prefill = useStore(feedbackDialog, (s) => s.prefill);
  if (!open) return null;
  return <FeedbackDialog prefill={prefill} deps={deps} onClose={closeFeedback} />;
}

export function FeedbackDialog({ prefill, deps, onClose }: { prefill: FeedbackPrefill; deps: FeedbackDeps; onClose: () => void }) {
  const crash = useMemo(() => prefill.crash ?? lastCrashScene(deps.storage), [prefill.crash, deps.storage]);
  const [kind, setKind] = useState<FeedbackKind>(prefill.rating === "up" ? "other" : "bug");
  const [tags, setTags] = useState<string[]>([]);
  const [content, setContent] = useState("");
  const [contact, setContact] = useState("");
  const [scope, setScope] = useState<Scope>("turn");
  const [withConversation, setWithConversation] = useState(!!prefill.messages?.length);
  const [diagnostics, setDiagnostics] = useState<Partial<Diagnostics>>({});
  const [removed, setRemoved] = useState<DiagnosticKey[]>([]);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    let live = true;
    void collectDiagnostics(prefill.errorDetail, crash, deps.sources).then((d) => live && setDiagnostics(d));
    return () => {
      live = false;
    };
  }, [prefill.errorDetail, crash, deps.sources]);

  const snapshot = useMemo(
    () => (withConversation && prefill.messages?.length ? conversationSnapshot(scopeMessages(prefill.messages, scope, prefill.anchorKey)) : null),
    [withConversation, prefill.messages, prefill.anchorKey, scope],
  );
  const kept = Object.fromEntries(Object.entries(diagnostics).filter(([k, v]) => v && !removed.includes(k as DiagnosticKey))) as Partial<Diagnostics>;
  const needsText = !snapshot;
  const canSend = !sending && (!needsText || content.trim().length > 0);

  const send = async () => {
    setSending(true);
    setError("");
    try {
      await deps.submit(feedbackRequest({ kind, tags, content, contact, rating: prefill.rating, diagnostics: kept, snapshot: snapshot ?? undefined }));
      if (crash && kept.crashScene) markCrashReported(deps.storage, crash.atMs);
      prefill.onSent?.();
      toaster.push("ok", t("system:feedback.sent"));
      onClose();
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : String(err));
    } finally {
      setSending(false);
    }
  };

  const hint = t(`system:feedback.hint.${kind}`);
  return (
    <Dialog.Root open onOpenChange={(open) => open || onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[95] bg-black/40" />
        <Dialog.Content
          data-dialog="feedback"
          onPointerDownOutside={(e) => e.preventDefault()}
          // The description takes the focus: a ring on the close button reads as a choice.
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            (e.currentTarget as HTMLElement | null)?.querySelector<HTMLTextAreaElement>("[data-field=content]")?.focus();
          }}
          className="fixed left-1/2 top-1/2 z-[96] flex max-h-[calc(100vh-48px)] w-[min(600px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-2xl border border-zinc-200 bg-white text-zinc-900 shadow-2xl outline-none dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100"
        >
          <div className="flex items-start gap-3 px-5 pt-5">
            <Dialog.Title className="m-0 min-w-0 flex-1 text-[16px] font-semibold leading-6">{t("system:feedback.title")}</Dialog.Title>
            <Dialog.Description className="sr-only">{t("system:feedback.title")}</Dialog.Description>
            <Dialog.Close asChild>
              <button type="button" aria-label={t("system:feedback.close")} className="-mr-1 -mt-1 rounded-md p-1 text-zinc-400 hover:bg-zinc-100 hover:text-zinc-700 dark:hover:bg-zinc-800 dark:hover:text-zinc-200">
                <X size={18} aria-hidden />
              </button>
            </Dialog.Close>
          </div>
          <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-5 pb-5 pt-4 text-[13px]">
            <div className="flex flex-wrap gap-2" role="radiogroup" aria-label={t("system:feedback.kindLabel")}>
              {FEEDBACK_KINDS.map((k) => (
                <button key={k} type="button" role="radio" aria-checked={kind === k} data-kind={k} className={`${chip} ${kind === k ? chipOn : chipOff}`} onClick={() => setKind(k)}>
                  {t(`system:feedback.kind.${k}`)}
                </button>
              ))}
            </div>
            {kind === "bug" && (
              <div className="flex flex-wrap gap-1.5" aria-label={t("system:feedback.tagsLabel")}>
                {BUG_TAGS.map((tag) => {
                  const on = tags.includes(tag);
                  return (
                    <button key={tag} type="button" aria-pressed={on} data-tag={tag} className={`${chip} ${on ? chipOn : chipOff}`}
                      onClick={() => setTags(on ? tags.filter((x) => x !== tag) : [...tags, tag])}>
                      {t(`system:feedback.tag.${tag}`)}
                    </button>
                  );
                })}
              </div>
            )}
            <label className="block space-y-1.5">
              <textarea data-field="content" className={`${field} min-h-[96px] resize-y`} maxLength={DESCRIPTION_MAX} value={content}
                placeholder={needsText ? t("system:feedback.requiredHint", { hint }) : hint} onChange={(e) => setContent(e.target.value.slice(0, DESCRIPTION_MAX))} />
              <span className="block text-right text-[11.5px] text-zinc-500">{content.length} / {DESCRIPTION_MAX}</span>
            </label>
            <input data-field="contact" className={field} value={contact} placeholder={t("system:feedback.contact")} onChange={(e) => setContact(e.target.value)} />
            {prefill.messages?.length ? (
              <section data-section="conversation" className="space-y-2 rounded-xl border border-zinc-200 p-3 dark:border-zinc-700">
                <div className="flex items-center gap-2">
                  <span className="flex-1 font-medium">{t("system:feedback.conversation")}</span>
                  {withConversation ? (
                    <button type="button" data-action="remove-conversation" className="text-[12px] text-zinc-500 hover:text-zinc-800 dark:hover:text-zinc-200" onClick={() => setWithConversation(false)}>
                      {t("system:feedback.remove")}
                    </button>
                  ) : (
                    <button type="button" data-action="attach-conversation" className="text-[12px] text-zinc-500 hover:text-zinc-800 dark:hover:text-zinc-200" onClick={() => setWithConversation(true)}>
                      {t("system:feedback.attach")}
                    </button>
                  )}
                </div>
                {withConversation && (
                  <>
                    <div className="flex flex-wrap gap-1.5">
                      {SCOPES.map((s) => (
                        <button key={s} type="button" aria-pressed={scope === s} data-scope={s} className={`${chip} ${scope === s ? chipOn : chipOff}`} onClick={() => setScope(s)}>
                          {t(`system:feedback.scope.${s}`)}
                        </button>
                      ))}
                    </div>
                    {snapshot && snapshot.redacted > 0 && <p data-note="redacted" className="m-0 text-[12px] text-amber-700 dark:text-amber-400">{t("system:feedback.redacted", { count: snapshot.redacted })}</p>}
                    <pre data-preview="conversation" className="m-0 max-h-40 overflow-auto whitespace-pre-wrap rounded-lg bg-zinc-50 p-2 text-[11.5px] leading-4 text-zinc-600 dark:bg-zinc-950 dark:text-zinc-400">{snapshot?.text}</pre>
                  </>
                )}
              </section>
            ) : null}
            <section data-section="diagnostics" className="space-y-1.5">
              <div className="font-medium">{t("system:feedback.diagnostics")}</div>
              {DIAGNOSTIC_KEYS.filter((k) => diagnostics[k] && !removed.includes(k)).map((k) => (
                <div key={k} data-diagnostic={k} className="flex items-start gap-2 rounded-lg bg-zinc-50 px-3 py-2 dark:bg-zinc-800/60">
                  <div className="min-w-0 flex-1">
                    <div className="text-[11.5px] text-zinc-500">{t(`system:feedback.diag.${k}`)}</div>
                    <div className="max-h-24 overflow-auto whitespace-pre-wrap break-words text-[12px]">{diagnostics[k]}</div>
                  </div>
                  <button type="button" aria-label={t("system:feedback.remove")} data-action="remove-diagnostic" className="rounded p-0.5 text-zinc-400 hover:text-zinc-700 dark:hover:text-zinc-200" onClick={() => setRemoved([...removed, k])}>
                    <X size={14} aria-hidden />
                  </button>
                </div>
              ))}
            </section>
            {error && <p role="alert" data-error="" className="m-0 text-[12.5px] text-red-600 dark:text-red-400">{error}</p>}
          </div>
          <div className="flex justify-end gap-2 border-t border-zinc-100 px-5 py-3 dark:border-zinc-800">
            <button type="button" className="rounded-lg px-3 py-1.5 text-[13px] text-zinc-600 hover:bg-zinc-100 dark:text-zinc-300 dark:hover:bg-zinc-800" onClick={onClose}>
              {t("system:feedback.cancel")}
            </button>
            <button type="button" data-action="send" disabled={!canSend} className="rounded-lg bg-zinc-900 px-4 py-1.5 text-[13px] font-medium text-white disabled:opacity-40 dark:bg-zinc-100 dark:text-zinc-900" onClick={() => void send()}>
              {sending ? t("system:feedback.sending") : t("system:feedback.send")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
