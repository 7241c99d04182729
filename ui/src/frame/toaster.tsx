// The toast stack: the notices of the shared toaster with their actions and a close button.
import { t } from "../i18n";
import { useStore } from "../stores/store";
import { toaster } from "../util/toasts";

export function Toaster() {
  const toasts = useStore(toaster.store, (s) => s.toasts);
  if (!toasts.length) return null;
  return (
    <div className="toaster" aria-live="polite">
      {toasts.map((toast) => (
        <div key={toast.id} className={`toast toast-${toast.tone}${toast.closing ? " closing" : ""}`} role="status" data-toast={toast.tone}>
          <strong>{toast.title}</strong>
          {toast.description && <p>{toast.description}</p>}
          {toast.actions.map((a) => (
            <button key={a.label} type="button" onClick={() => (a.onClick(), a.keepOpen || toaster.dismiss(toast.id))}>
              {a.label}
            </button>
          ))}
          <button type="button" className="toast-close" aria-label={t("common:nav.close")} onClick={() => toaster.dismiss(toast.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
