// The buttons of message actions, end-of-run cards and approval cards: one look per role.
import type { ButtonHTMLAttributes, ReactNode } from "react";

export type ButtonTone = "primary" | "secondary" | "danger" | "ghost";

const TONES: Record<ButtonTone, string> = {
  primary: "bg-indigo-600 text-white hover:bg-indigo-500 border-transparent",
  secondary:
    "bg-white text-zinc-800 border-zinc-300 hover:bg-zinc-50 dark:bg-zinc-800 dark:text-zinc-100 dark:border-zinc-600 dark:hover:bg-zinc-700",
  danger: "bg-red-600 text-white hover:bg-red-500 border-transparent",
  ghost: "bg-transparent text-zinc-600 border-transparent hover:bg-zinc-100 dark:text-zinc-300 dark:hover:bg-zinc-800",
};

export function ActionButton({
  tone = "secondary",
  className,
  children,
  ...rest
}: { tone?: ButtonTone; children: ReactNode } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      className={`inline-flex items-center justify-center gap-1.5 whitespace-nowrap rounded-lg border px-3 h-8 text-[13px] font-medium transition-colors disabled:opacity-50 disabled:cursor-not-allowed focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-indigo-500 ${TONES[tone]} ${className ?? ""}`}
      {...rest}
    >
      {children}
    </button>
  );
}

// A small square icon button with its label as tooltip and accessible name.
export function IconButton({
  label,
  pressed,
  children,
  className,
  ...rest
}: { label: string; pressed?: boolean; children: ReactNode } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      aria-pressed={pressed}
      className={`inline-flex h-7 w-7 items-center justify-center rounded-md text-zinc-500 hover:bg-zinc-100 hover:text-zinc-800 dark:text-zinc-400 dark:hover:bg-zinc-800 dark:hover:text-zinc-100 ${pressed ? "text-indigo-600 dark:text-indigo-300" : ""} ${className ?? ""}`}
      {...rest}
    >
      {children}
    </button>
  );
}
