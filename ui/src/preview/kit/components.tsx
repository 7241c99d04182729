// The component kit of preview pages ("@va/ui"): cards, figures, badges, buttons, progress,
// tables, tabs, callouts and layout, styled by the kit sheet (kit.css) from the frame's theme
// variables, so a page built from them follows the interface's light or dark look.
import { useState, type CSSProperties, type ReactNode } from "react";

export type Tone = "neutral" | "accent" | "success" | "warning" | "danger" | "info";

const join = (...names: Array<string | false | undefined | null>) => names.filter(Boolean).join(" ");

interface Base {
  className?: string;
  style?: CSSProperties;
  children?: ReactNode;
}

export function Card({ title, subtitle, actions, className, style, children }: Base & { title?: ReactNode; subtitle?: ReactNode; actions?: ReactNode }) {
  return (
    <section className={join("va-card", className)} style={style}>
      {(title || subtitle || actions) && (
        <header className="va-card-head">
          <div className="va-card-titles">
            {title && <h3 className="va-card-title">{title}</h3>}
            {subtitle && <p className="va-card-subtitle">{subtitle}</p>}
          </div>
          {actions && <div className="va-card-actions">{actions}</div>}
        </header>
      )}
      <div className="va-card-body">{children}</div>
    </section>
  );
}

// A key figure: its label, the value, and an optional change whose sign picks its colour.
export function Stat({ label, value, delta, hint, tone, className, style }: Base & { label: ReactNode; value: ReactNode; delta?: number | string; hint?: ReactNode; tone?: Tone }) {
  const deltaTone = typeof delta === "number" ? (delta > 0 ? "success" : delta < 0 ? "danger" : "neutral") : "neutral";
  const deltaText = typeof delta === "number" ? `${delta > 0 ? "+" : ""}${delta}` : delta;
  return (
    <div className={join("va-stat", tone && `va-tone-${tone}`, className)} style={style}>
      <div className="va-stat-label">{label}</div>
      <div className="va-stat-value">{value}</div>
      {(deltaText !== undefined || hint) && (
        <div className="va-stat-foot">
          {deltaText !== undefined && <span className={join("va-stat-delta", `va-tone-${deltaTone}`)}>{deltaText}</span>}
          {hint && <span className="va-stat-hint">{hint}</span>}
        </div>
      )}
    </div>
  );
}

export function Badge({ tone = "neutral", className, style, children }: Base & { tone?: Tone }) {
  return (
    <span className={join("va-badge", `va-tone-${tone}`, className)} style={style}>
      {children}
    </span>
  );
}

export function Button({ variant = "secondary", disabled, onClick, type = "button", className, style, children }: Base & {
  variant?: "primary" | "secondary" | "ghost";
  disabled?: boolean;
  onClick?: () => void;
  type?: "button" | "submit";
}) {
  return (
    <button type={type} disabled={disabled} onClick={onClick} className={join("va-button", `va-button-${variant}`, className)} style={style}>
      {children}
    </button>
  );
}

export function Progress({ value, max = 100, tone = "accent", label, className, style }: Base & { value: number; max?: number; tone?: Tone; label?: ReactNode }) {
  const share = max > 0 && Number.isFinite(value) ? Math.min(1, Math.max(0, value / max)) : 0;
  return (
    <div className={join("va-progress", `va-tone-${tone}`, className)} style={style}>
      {label && (
        <div className="va-progress-label">
          <span>{label}</span>
          <span>{Math.round(share * 100)}%</span>
        </div>
      )}
      <div className="va-progress-track" role="progressbar" aria-valuemin={0} aria-valuemax={max} aria-valuenow={value}>
        <div className="va-progress-bar" style={{ width: `${share * 100}%` }} />
      </div>
    </div>
  );
}

export interface Column {
  key: string;
  label: ReactNode;
  align?: "start" | "center" | "end";
  render?: (row: Record<string, unknown>) => ReactNode;
}

export function Table({ columns, rows, empty = "—", className, style }: Base & { columns: Column[]; rows: Array<Record<string, unknown>>; empty?: ReactNode }) {
  const cell = (row: Record<string, unknown>, c: Column): ReactNode => {
    if (c.render) return c.render(row);
    const v = row[c.key];
    return v === undefined || v === null ? "" : String(v);
  };
  return (
    <div className={join("va-table-wrap", className)} style={style}>
      <table className="va-table">
        <thead>
          <tr>
            {columns.map((c) => (
              <th key={c.key} style={{ textAlign: c.align ?? "start" }}>
                {c.label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 ? (
            <tr>
              <td className="va-table-empty" colSpan={columns.length}>
                {empty}
              </td>
            </tr>
          ) : (
            rows.map((row, i) => (
              <tr key={i}>
                {columns.map((c) => (
                  <td key={c.key} style={{ textAlign: c.align ?? "start" }}>
                    {cell(row, c)}
                  </td>
                ))}
              </tr>
            ))
          )}
        </tbody>
      </table>
    </div>
  );
}

export interface TabItem {
  id: string;
  label: ReactNode;
  content: ReactNode;
}

export function Tabs({ items, initial, className, style }: Base & { items: TabItem[]; initial?: string }) {
  const [current, setCurrent] = useState(initial ?? items[0]?.id);
  const shown = items.find((item) => item.id === current) ?? items[0];
  return (
    <div className={join("va-tabs", className)} style={style}>
      <div className="va-tabs-list" role="tablist">
        {items.map((item) => (
          <button key={item.id} type="button" role="tab" aria-selected={item.id === shown?.id} className="va-tab" onClick={() => setCurrent(item.id)}>
            {item.label}
          </button>
        ))}
      </div>
      <div className="va-tabs-panel" role="tabpanel">
        {shown?.content}
      </div>
    </div>
  );
}

export function Callout({ tone = "info", title, className, style, children }: Base & { tone?: Tone; title?: ReactNode }) {
  return (
    <div className={join("va-callout", `va-tone-${tone}`, className)} style={style} role="note">
      {title && <div className="va-callout-title">{title}</div>}
      {children && <div className="va-callout-body">{children}</div>}
    </div>
  );
}

// Equal columns that wrap to fewer on a narrow frame: `min` is the narrowest a column gets.
export function Grid({ cols = 2, min = 180, gap = 12, className, style, children }: Base & { cols?: number; min?: number; gap?: number }) {
  const layout = { "--va-grid-cols": String(Math.max(1, Math.floor(cols))), "--va-grid-min": `${min}px`, "--va-grid-gap": `${gap}px` } as CSSProperties;
  return (
    <div className={join("va-grid", className)} style={{ ...layout, ...style }}>
      {children}
    </div>
  );
}

export function Stack({ direction = "column", gap = 8, align, wrap, className, style, children }: Base & {
  direction?: "row" | "column";
  gap?: number;
  align?: "start" | "center" | "end" | "stretch";
  wrap?: boolean;
}) {
  const layout: CSSProperties = { flexDirection: direction, gap: `${gap}px`, alignItems: align, flexWrap: wrap ? "wrap" : undefined };
  return (
    <div className={join("va-stack", className)} style={{ ...layout, ...style }}>
      {children}
    </div>
  );
}

export function Divider({ className, style }: Base) {
  return <hr className={join("va-divider", className)} style={style} />;
}
