// The building blocks every settings section is drawn with: the section frame, a labelled
// row, a switch, a segmented choice, a select, a text field that applies on Enter or when
// left, an empty state and the confirmation dialog of destructive actions.
import * as Dialog from "@radix-ui/react-dialog";
import { Check, type LucideIcon } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { t } from "../../i18n";

export function SectionFrame({ id, title, description, actions, children }: { id: string; title: string; description?: string; actions?: ReactNode; children: ReactNode }) {
  return (
    <section className="settings-section" data-section={id}>
      <header className="mb-5 flex items-start justify-between gap-4">
        <div className="min-w-0">
          <h3 className="m-0 text-[18px] font-semibold leading-7">{title}</h3>
          {description && <p className="m-0 mt-0.5 text-[13px] leading-5 text-zinc-500 dark:text-zinc-400">{description}</p>}
        </div>
        {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
      </header>
      <div className="flex flex-col gap-6">{children}</div>
    </section>
  );
}

// A titled card of rows.
export function Group({ title, children, testid }: { title?: string; children: ReactNode; testid?: string }) {
  return (
    <div data-testid={testid}>
      {title && <h4 className="m-0 mb-2 text-[12px] font-semibold uppercase tracking-wide text-zinc-500 dark:text-zinc-400">{title}</h4>}
      <div className="divide-y divide-zinc-200 rounded-xl border border-zinc-200 bg-white dark:divide-zinc-800 dark:border-zinc-800 dark:bg-zinc-900/60">{children}</div>
    </div>
  );
}

export function Row({ label, hint, children, testid, stacked }: { label: ReactNode; hint?: ReactNode; children?: ReactNode; testid?: string; stacked?: boolean }) {
  return (
    <div data-row={testid} className={`flex gap-4 px-4 py-3 ${stacked ? "flex-col" : "items-center justify-between"}`}>
      <div className="min-w-0 flex-1">
        <div className="text-[14px] font-medium leading-5">{label}</div>
        {hint && <div className="mt-0.5 text-[12.5px] leading-[18px] text-zinc-500 dark:text-zinc-400">{hint}</div>}
      </div>
      {children !== undefined && <div className={stacked ? "flex flex-col items-stretch gap-2" : "flex shrink-0 items-center gap-2"}>{children}</div>}
    </div>
  );
}

export function Switch({ checked, onChange, testid, disabled, label }: { checked: boolean; onChange: (v: boolean) => void; testid?: string; disabled?: boolean; label?: string }) {
  return (
    <button
      type="button" role="switch" aria-checked={checked} aria-label={label} data-testid={testid} disabled={disabled}
      onClick={() => onChange(!checked)}
      className={`relative inline-flex h-[22px] w-[38px] shrink-0 cursor-pointer items-center rounded-full border-0 p-0 transition-colors disabled:cursor-default disabled:opacity-50 ${checked ? "bg-[var(--brand,#4f46e5)]" : "bg-zinc-300 dark:bg-zinc-700"}`}
    >
      <span className={`inline-block h-[18px] w-[18px] rounded-full bg-white shadow transition-transform ${checked ? "translate-x-[18px]" : "translate-x-[2px]"}`} />
    </button>
  );
}

export function Segmented<T extends string | number>({ value, options, onChange, testid }: { value: T; options: Array<{ value: T; label: string }>; onChange: (v: T) => void; testid?: string }) {
  return (
    <div role="radiogroup" data-testid={testid} className="inline-flex flex-wrap rounded-lg bg-zinc-100 p-0.5 dark:bg-zinc-800">
      {options.map((o) => (
        <button
          key={String(o.value)} type="button" role="radio" aria-checked={o.value === value} data-value={String(o.value)}
          onClick={() => onChange(o.value)}
          className={`cursor-pointer rounded-md border-0 px-3 py-1 text-[13px] leading-5 ${o.value === value ? "bg-white font-medium text-zinc-900 shadow-sm dark:bg-zinc-600 dark:text-white" : "bg-transparent text-zinc-600 hover:text-zinc-900 dark:text-zinc-400 dark:hover:text-zinc-100"}`}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export const fieldClass =
  "h-8 rounded-lg border border-zinc-300 bg-white px-2.5 text-[13px] text-zinc-900 outline-none focus:border-[var(--brand,#4f46e5)] focus:ring-2 focus:ring-[var(--brand,#4f46e5)]/20 dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100";

export function Select<T extends string | number>({ value, options, onChange, testid, width = "w-48" }: { value: T; options: Array<{ value: T; label: string; style?: React.CSSProperties }>; onChange: (v: T) => void; testid?: string; width?: string }) {
  return (
    <select
      data-testid={testid} value={String(value)} className={`${fieldClass} ${width} cursor-pointer`}
      onChange={(e) => {
        const found = options.find((o) => String(o.value) === e.target.value);
        if (found) onChange(found.value);
      }}
    >
      {options.map((o) => (
        <option key={String(o.value)} value={String(o.value)} style={o.style}>{o.label}</option>
      ))}
    </select>
  );
}

// A text field that hands its value over on Enter or when the focus leaves it.
export function CommitField({ value, onCommit, placeholder, testid, width = "w-48", inputMode, maxLength }: { value: string; onCommit: (v: string) => void; placeholder?: string; testid?: string; width?: string; inputMode?: "numeric" | "decimal" | "text"; maxLength?: number }) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  const commit = () => {
    if (text !== value) onCommit(text);
  };
  return (
    <input
      data-testid={testid} value={text} placeholder={placeholder} inputMode={inputMode} maxLength={maxLength}
      className={`${fieldClass} ${width}`}
      onChange={(e) => setText(e.target.value)} onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
        if (e.key === "Escape") setText(value);
      }}
    />
  );
}

export function Button({ children, onClick, kind = "plain", testid, disabled, type = "button" }: { children: ReactNode; onClick?: () => void; kind?: "plain" | "primary" | "danger"; testid?: string; disabled?: boolean; type?: "button" | "submit" }) {
  const look =
    kind === "primary"
      ? "border-transparent bg-[var(--brand,#4f46e5)] text-white hover:brightness-110"
      : kind === "danger"
        ? "border-red-300 bg-white text-red-600 hover:bg-red-50 dark:border-red-500/40 dark:bg-transparent dark:text-red-400 dark:hover:bg-red-500/10"
        : "border-zinc-300 bg-white text-zinc-800 hover:bg-zinc-50 dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-200 dark:hover:bg-zinc-800";
  return (
    <button
      type={type} data-testid={testid} disabled={disabled} onClick={onClick}
      className={`inline-flex h-8 cursor-pointer items-center gap-1.5 whitespace-nowrap rounded-lg border px-3 text-[13px] font-medium disabled:cursor-default disabled:opacity-50 ${look}`}
    >
      {children}
    </button>
  );
}

export function EmptyState({ icon: Icon, title, body, testid }: { icon: LucideIcon; title: string; body: string; testid?: string }) {
  return (
    <div data-testid={testid ?? "settings-empty"} className="flex flex-col items-center gap-2 rounded-xl border border-dashed border-zinc-300 px-6 py-12 text-center dark:border-zinc-700">
      <Icon size={28} className="text-zinc-400" aria-hidden />
      <div className="text-[14px] font-medium">{title}</div>
      <p className="m-0 max-w-md text-[13px] leading-5 text-zinc-500 dark:text-zinc-400">{body}</p>
    </div>
  );
}

export function Notice({ children, tone = "muted", testid }: { children: ReactNode; tone?: "muted" | "error" | "ok"; testid?: string }) {
  const look = tone === "error" ? "text-red-600 dark:text-red-400" : tone === "ok" ? "text-emerald-700 dark:text-emerald-400" : "text-zinc-500 dark:text-zinc-400";
  return <p role={tone === "error" ? "alert" : undefined} data-testid={testid} className={`m-0 text-[12.5px] leading-[18px] ${look}`}>{children}</p>;
}

export function ChosenMark() {
  return <Check size={14} aria-hidden />;
}

// Asks before a destructive action; nothing happens until the confirm button is pressed.
export function ConfirmDialog({ title, body, confirmLabel, onConfirm, onCancel, danger = true, testid = "confirm" }: { title: string; body?: string; confirmLabel: string; onConfirm: () => void | Promise<void>; onCancel: () => void; danger?: boolean; testid?: string }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      await onConfirm();
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
      setBusy(false);
    }
  };
  return (
    <Dialog.Root open onOpenChange={(open) => open || busy || onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[95] bg-black/40" />
        <Dialog.Content
          data-testid={testid}
          className="fixed left-1/2 top-1/2 z-[96] w-[min(420px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 rounded-2xl border border-zinc-200 bg-white p-5 text-zinc-900 shadow-2xl outline-none dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100"
        >
          <Dialog.Title className="m-0 text-[16px] font-semibold leading-6">{title}</Dialog.Title>
          {body ? (
            <Dialog.Description className="m-0 mt-2 text-[13px] leading-5 text-zinc-600 dark:text-zinc-400">{body}</Dialog.Description>
          ) : (
            <Dialog.Description className="sr-only">{title}</Dialog.Description>
          )}
          {error && <div className="mt-3"><Notice tone="error">{error}</Notice></div>}
          <div className="mt-5 flex justify-end gap-2">
            <Button testid={`${testid}-cancel`} onClick={onCancel} disabled={busy}>{t("settings:common.cancel")}</Button>
            <Button testid={`${testid}-ok`} kind={danger ? "danger" : "primary"} onClick={() => void confirm()} disabled={busy}>{confirmLabel}</Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
