// The confirmation before rewinding to a user message: the quoted message, how many messages
// are withdrawn, and that withdrawn messages and their process records are not kept.
import * as Dialog from "@radix-ui/react-dialog";
import { t } from "../i18n";

export interface RewindRequest {
  userKey: string;
  text: string;
  count: number;
}

export function RewindDialog({ request, onConfirm, onCancel }: { request: RewindRequest | null; onConfirm: () => void; onCancel: () => void }) {
  return (
    <Dialog.Root open={request !== null} onOpenChange={(open) => !open && onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 bg-black/30" />
        <Dialog.Content className="fixed left-1/2 top-1/2 w-[min(28rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 space-y-3 rounded-xl bg-white p-5 text-sm shadow-xl dark:bg-zinc-900" data-testid="rewind-dialog">
          <Dialog.Title className="text-base font-semibold">{t("chat:screen.rewindTitle")}</Dialog.Title>
          <blockquote className="max-h-32 overflow-auto whitespace-pre-wrap break-words border-l-2 border-zinc-300 pl-3 text-zinc-600 dark:border-zinc-600 dark:text-zinc-300">
            {request?.text.trim() ? request.text : t("chat:screen.rewindEmpty")}
          </blockquote>
          <Dialog.Description className="space-y-1 text-zinc-600 dark:text-zinc-300">
            <span className="block">{t("chat:screen.rewindEffect", { count: request?.count ?? 0 })}</span>
            <span className="block">{t("chat:screen.rewindNote")}</span>
          </Dialog.Description>
          <div className="flex justify-end gap-2">
            <Dialog.Close asChild>
              <button type="button" className="rounded-md bg-zinc-100 px-3 py-1.5 dark:bg-zinc-800">
                {t("chat:screen.cancel")}
              </button>
            </Dialog.Close>
            <button type="button" className="rounded-md bg-rose-600 px-3 py-1.5 text-white" onClick={onConfirm}>
              {t("chat:screen.rewind")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
