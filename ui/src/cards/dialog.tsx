// The modal frame shared by the approval cards: a dimmed backdrop, a card in the middle, no
// closing by a click outside; Escape and the close button call `onClose`.
import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import type { ReactNode } from "react";
import { t } from "../i18n";

export function CardDialog({ title, description, onClose, children, kind }: { title: ReactNode; description?: ReactNode; onClose: () => void; children: ReactNode; kind: string }) {
  return (
    <Dialog.Root open onOpenChange={(open) => open || onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[95] bg-black/40 backdrop-blur-[1px]" />
        <Dialog.Content
          data-card={kind}
          tabIndex={-1}
          // The card itself takes the focus: a ring on the close button reads as a choice.
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            (e.currentTarget as HTMLElement | null)?.focus();
          }}
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
          className="fixed left-1/2 top-1/2 z-[96] flex max-h-[calc(100vh-48px)] w-[min(560px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-2xl border border-zinc-200 bg-white text-zinc-900 shadow-2xl dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100 outline-none"
        >
          <div className="flex items-start gap-3 px-5 pt-5">
            <div className="min-w-0 flex-1">
              <Dialog.Title className="m-0 flex items-center gap-2 text-[16px] font-semibold leading-6">{title}</Dialog.Title>
              {description ? (
                <Dialog.Description asChild>
                  <div className="mt-1.5 space-y-1 text-[13px] leading-5 text-zinc-600 dark:text-zinc-400">{description}</div>
                </Dialog.Description>
              ) : (
                <Dialog.Description className="sr-only">{title}</Dialog.Description>
              )}
            </div>
            <Dialog.Close asChild>
              <button type="button" aria-label={t("approval:card.close")} data-action="close" className="-mr-1 -mt-1 rounded-md p-1 text-zinc-400 hover:bg-zinc-100 hover:text-zinc-700 dark:hover:bg-zinc-800 dark:hover:text-zinc-200">
                <X size={18} aria-hidden />
              </button>
            </Dialog.Close>
          </div>
          <div className="min-h-0 flex-1 space-y-3 overflow-y-auto px-5 pb-5 pt-4">{children}</div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function Verdict({ verdict }: { verdict: { riskLevel?: string; rationale?: string; error?: string } | null | undefined }) {
  if (!verdict) return null;
  const level = verdict.riskLevel && ["low", "medium", "high", "critical"].includes(verdict.riskLevel) ? t(`approval:card.aiLevel.${verdict.riskLevel}`) : verdict.riskLevel;
  return (
    <div className="rounded-xl border border-violet-200 bg-violet-50 px-3.5 py-2.5 text-[13px] leading-5 dark:border-violet-500/30 dark:bg-violet-500/10" data-ai-verdict="">
      <div className="font-semibold text-violet-800 dark:text-violet-200">{t("approval:card.aiReview")}</div>
      {verdict.error ? (
        <>
          <p className="m-0">{t("approval:card.aiIncomplete")}</p>
          <p className="m-0 text-zinc-600 dark:text-zinc-400">{t("approval:card.aiReason", { error: verdict.error })}</p>
        </>
      ) : (
        <>
          <p className="m-0">
            {t("approval:card.aiWants")}
            {level ? ` · ${t("approval:card.aiRisk", { level })}` : ""}
          </p>
          {verdict.rationale && <p className="m-0 text-zinc-600 dark:text-zinc-400">{verdict.rationale}</p>}
        </>
      )}
    </div>
  );
}
