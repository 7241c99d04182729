// The toast stack: the notices of the shared toaster, each with its tone's icon, its actions and
// a close button, at the top right under the page header (away from the composer and its send button).
import { CircleAlert, CircleCheck, Info, TriangleAlert, X } from "lucide-react";
import { t } from "../i18n";
import { useStore } from "../stores/store";
import { toaster, type ToastTone } from "../util/toasts";

const TONE: Record<ToastTone, { Icon: typeof Info; className: string }> = {
  info: { Icon: Info, className: "text-sky-600 dark:text-sky-400" },
  ok: { Icon: CircleCheck, className: "text-emerald-600 dark:text-emerald-400" },
  warn: { Icon: TriangleAlert, className: "text-amber-600 dark:text-amber-400" },
  danger: { Icon: CircleAlert, className: "text-red-600 dark:text-red-400" },
};

export function Toaster() {
  const toasts = useStore(toaster.store, (s) => s.toasts);
  if (!toasts.length) return null;
  return (
    <div data-toaster="" className="pointer-events-none fixed right-4 top-[92px] z-[100] flex w-[min(380px,calc(100vw-32px))] flex-col gap-2" aria-live="polite">
      {toasts.map((toast) => {
        const tone = TONE[toast.tone] ?? TONE.info;
        return (
          <div
            key={toast.id}
            className={`pointer-events-auto flex items-start gap-2.5 rounded-xl border border-zinc-200 bg-white px-3.5 py-3 text-zinc-900 shadow-lg transition-opacity duration-200 dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100 ${toast.closing ? "opacity-0" : ""}`}
            role="status"
            data-toast={toast.tone}
          >
            <tone.Icon className={`mt-0.5 size-4 shrink-0 ${tone.className}`} aria-hidden />
            <div className="min-w-0 flex-1">
              <p className="m-0 break-words text-[13px] font-medium leading-5">{toast.title}</p>
              {toast.description && <p className="m-0 mt-0.5 break-words text-[12px] leading-5 text-zinc-600 dark:text-zinc-400">{toast.description}</p>}
              {toast.actions.length > 0 && (
                <div className="mt-2 flex flex-wrap gap-2">
                  {toast.actions.map((a) => (
                    <button
                      key={a.label}
                      type="button"
                      className="rounded-md border border-zinc-200 px-2 py-0.5 text-[12px] font-medium hover:bg-zinc-100 dark:border-zinc-700 dark:hover:bg-zinc-800"
                      onClick={() => (a.onClick(), a.keepOpen || toaster.dismiss(toast.id))}
                    >
                      {a.label}
                    </button>
                  ))}
                </div>
              )}
            </div>
            <button
              type="button"
              className="-mr-1 -mt-0.5 shrink-0 rounded p-0.5 text-zinc-400 hover:bg-zinc-100 hover:text-zinc-700 dark:hover:bg-zinc-800 dark:hover:text-zinc-200"
              aria-label={t("common:nav.close")}
              onClick={() => toaster.dismiss(toast.id)}
            >
              <X className="size-3.5" aria-hidden />
            </button>
          </div>
        );
      })}
    </div>
  );
}
