// A tool call as a folding card: family icon and colour bar (shimmering while it runs, red on
// failure), the verb and detail, the status at the end with the terminal and visual buttons,
// and when opened its input, rows, result body, links, "Copy result" and the full details.
import { useState, type ReactNode } from "react";
import { AlertTriangle, Brain, CalendarClock, ChevronRight, Copy, ExternalLink, Eye, FileText, FolderOpen, FolderSearch, Globe, ListTodo, MessageSquare, Monitor, MousePointerClick, Palette, Save, Search, SquareTerminal, Wrench, type LucideIcon } from "lucide-react";
import { t } from "../i18n";
import { useElapsed } from "../util/use_elapsed";
import { formatDuration, formatElapsed } from "../util/format";
import { AnsiText } from "./ansi_text";
import { cardButtons, cardLinks, type CardButton, type CardLink } from "./card_links";
import { ComputerStepView } from "./computer_steps";
import { SubRunBody } from "./sub_run";
import { useCardOpeners, type CardOpeners } from "./card_openers";
import { argumentRows, bodyKind, clipResult, isExitNonZero, metaRows, primaryInput, resultText, verdictText, type Row } from "./card_values";
import { groupLabel, toolLabel } from "./labels";
import { planLabel, planOf, planProgress, type PlanItem } from "./todos";
import type { ToolCall, ToolSegment } from "./segments";

export type Family = "read" | "think" | "brand" | "search" | "danger";

const FAMILY_BAR: Record<Family, string> = {
  read: "bg-sky-500",
  think: "bg-violet-500",
  brand: "bg-indigo-500",
  search: "bg-emerald-500",
  danger: "bg-amber-500",
};

const ICONS: Record<string, [LucideIcon, Family]> = {
  read_file: [FileText, "read"],
  write_file: [FileText, "brand"],
  edit: [FileText, "brand"],
  apply_patch: [FileText, "brand"],
  list_dir: [FolderOpen, "read"],
  grep: [Search, "read"],
  glob: [Search, "read"],
  search_web: [Globe, "search"],
  web_search: [Globe, "search"],
  open_url: [Globe, "search"],
  run_shell: [SquareTerminal, "danger"],
  run_background: [SquareTerminal, "danger"],
  run_python: [SquareTerminal, "danger"],
  todo_write: [ListTodo, "think"],
  task: [Brain, "think"],
  browser_use: [MousePointerClick, "brand"],
  computer_use: [Monitor, "brand"],
};

export function toolIcon(name: string): [LucideIcon, Family] {
  return ICONS[name] ?? [Wrench, "brand"];
}

export interface ToolCardProps {
  call?: ToolCall;
  name: string;
  // The turn is still running; calls marked running in a dead turn are "Unfinished".
  live: boolean;
  known?: boolean;
  previousPlan?: PlanItem[] | null;
  onCopy?: (text: string) => void;
}

function Elapsed({ startedAt }: { startedAt: number }) {
  return <span>{useElapsed(startedAt)}</span>;
}

function StatusText({ call, live }: { call: ToolCall; live: boolean }) {
  if (call.status === "running") {
    if (call.queued) return <span>{t("chat:turn.card.queued")}</span>;
    if (!live) return <span>{t("chat:turn.card.unfinished")}</span>;
    if (call.meta?.guardianPending) return <span>{t("chat:turn.card.reviewing")}</span>;
    const lines = call.meta?.lines;
    return (
      <span className="tabular-nums">
        {typeof lines === "number" ? `${lines} · ` : ""}
        {call.startedAt ? <Elapsed startedAt={call.startedAt} /> : null}
      </span>
    );
  }
  if (call.status === "failed") return <span className="text-rose-600 dark:text-rose-400">{call.meta?.phase === "cancelled" ? t("chat:turn.card.cancelled") : t("chat:turn.card.failed")}</span>;
  const verdict = verdictText(call);
  const added = call.meta?.linesAdded;
  const removed = call.meta?.linesRemoved;
  return (
    <span className="flex items-center gap-1.5 tabular-nums">
      {verdict ? <span className="rounded bg-zinc-100 px-1.5 text-[11px] dark:bg-zinc-800">{verdict}</span> : null}
      {typeof added === "number" ? <span className="text-emerald-600">{t("chat:turn.card.linesAdded", { count: added })}</span> : null}
      {typeof removed === "number" ? <span className="text-rose-600">{t("chat:turn.card.linesRemoved", { count: removed })}</span> : null}
      {call.ms ? <span>{formatDuration(call.ms)}</span> : null}
    </span>
  );
}

function Rows({ rows }: { rows: Row[] }) {
  if (rows.length === 0) return null;
  return (
    <dl className="grid grid-cols-[max-content_1fr] gap-x-3 gap-y-0.5 text-xs">
      {rows.map(([k, v]) => (
        <div key={k} className="contents">
          <dt className="text-zinc-500 dark:text-zinc-400">{k}</dt>
          <dd className="min-w-0 break-words">{v}</dd>
        </div>
      ))}
    </dl>
  );
}

function Pre({ children }: { children: ReactNode }) {
  return <pre className="max-h-72 overflow-auto whitespace-pre-wrap break-words rounded-md bg-zinc-50 p-2 font-mono text-xs leading-relaxed dark:bg-zinc-900/60">{children}</pre>;
}

// How the run was held, in a sentence: confined by the kernel, let out of it by the user's
// approval, or run without it.
function sandboxLine(m: Record<string, unknown>): string {
  if (!("sandboxed" in m)) return "";
  if (m.sandboxed === true) return t("chat:turn.card.sandboxKernel");
  if (m.risk === "escalated" || m.risk === "critical") return t(`chat:turn.card.sandboxApproved.${m.risk}`);
  return t("chat:turn.card.sandboxNone");
}

function ShellBody({ call }: { call: ToolCall }) {
  const m = call.meta ?? {};
  const text = clipResult(resultText(call));
  const env = typeof m.cwd === "string" ? t("chat:turn.card.env", { shell: String(m.shell ?? "sh"), cwd: m.cwd }) : "";
  const sandbox = sandboxLine(m);
  return (
    <div className="space-y-1">
      {env ? <div className="text-xs text-zinc-500">{env}</div> : null}
      {text.text ? <Pre><AnsiText text={text.text} /></Pre> : null}
      {text.clipped ? <div className="text-xs text-zinc-500">{t("chat:turn.card.longOutput", { chars: text.text.length })}</div> : null}
      <div className="flex gap-3 text-xs text-zinc-500">
        {typeof m.exitCode === "number" ? <span>{t("chat:turn.card.exitCode", { code: m.exitCode })}</span> : null}
        {typeof m.durationMs === "number" ? <span>{formatElapsed(m.durationMs / 1000)}</span> : null}
      </div>
      {sandbox ? <div className="text-xs text-zinc-500">{sandbox}</div> : null}
    </div>
  );
}

function DirBody({ call }: { call: ToolCall }) {
  const entries = Array.isArray(call.meta?.entries) ? (call.meta!.entries as unknown[]) : null;
  if (!entries) return <TextBody call={call} />;
  if (entries.length === 0) return <div className="text-xs text-zinc-500">{t("chat:turn.card.emptyDir")}</div>;
  return (
    <div className="space-y-1">
      <Pre>{entries.map((e) => (typeof e === "string" ? e : String((e as { name?: unknown }).name ?? ""))).join("\n")}</Pre>
      <div className="text-xs text-zinc-500">{t("chat:turn.card.dirTotal", { count: entries.length })}</div>
    </div>
  );
}

function TodoBody({ call }: { call: ToolCall }) {
  const items = planOf(call);
  const p = planProgress(items);
  return (
    <div className="space-y-1.5">
      <div className="flex items-center gap-2 text-xs">
        <div className="h-1.5 w-32 overflow-hidden rounded bg-zinc-200 dark:bg-zinc-700">
          <div className="h-full bg-emerald-500" style={{ width: `${p.total ? (100 * p.done) / p.total : 0}%` }} />
        </div>
        <span>{t("chat:turn.plan.progress", { done: p.done, total: p.total })}</span>
        {p.cancelled > 0 ? <span className="text-zinc-500">{t("chat:turn.plan.cancelledCount", { count: p.cancelled })}</span> : null}
      </div>
      <ul className="space-y-0.5 text-xs">
        {items.map((i) => (
          <li key={i.id} className={i.status === "completed" ? "text-zinc-500 line-through" : i.status === "in_progress" ? "font-medium" : ""}>
            {i.status === "completed" ? "✓ " : i.status === "in_progress" ? "● " : i.status === "cancelled" ? "× " : "○ "}
            {i.content}
          </li>
        ))}
      </ul>
    </div>
  );
}

function SourcesBody({ call }: { call: ToolCall }) {
  const list = (call.sources ?? []) as Array<{ url?: string; title?: string }>;
  if (list.length === 0) return <TextBody call={call} />;
  return (
    <ul className="space-y-0.5 text-xs">
      {list.map((s, i) => (
        <li key={`${s.url}-${i}`} className="truncate">
          {s.title || s.url}
        </li>
      ))}
    </ul>
  );
}

function TextBody({ call }: { call: ToolCall }) {
  const text = clipResult(resultText(call));
  if (!text.text) return null;
  return (
    <>
      <Pre>{text.text}</Pre>
      {text.clipped ? <div className="text-xs text-zinc-500">{t("chat:turn.card.longOutput", { chars: text.text.length })}</div> : null}
    </>
  );
}

function ResultBody({ call }: { call: ToolCall }) {
  switch (bodyKind(call)) {
    case "shell":
      return <ShellBody call={call} />;
    case "dir":
      return <DirBody call={call} />;
    case "todos":
      return <TodoBody call={call} />;
    case "sources":
      return <SourcesBody call={call} />;
    case "computer":
      return (
        <>
          <ComputerStepView call={call} />
          <TextBody call={call} />
        </>
      );
    default:
      return <TextBody call={call} />;
  }
}

function FullDetails({ call }: { call: ToolCall }) {
  return (
    <div className="space-y-1 text-xs">
      <div className="font-medium">{t("chat:turn.card.sectionArgs")}</div>
      <Pre>{JSON.stringify(call.args, null, 2)}</Pre>
      {call.resultText ? (
        <>
          <div className="font-medium">{t("chat:turn.card.sectionResult")}</div>
          <Pre>{clipResult(call.resultText).text}</Pre>
        </>
      ) : null}
      {call.meta ? (
        <>
          <div className="font-medium">{t("chat:turn.card.sectionMeta")}</div>
          <Pre>{JSON.stringify(call.meta, null, 2)}</Pre>
        </>
      ) : null}
      {call.error ? (
        <>
          <div className="font-medium">{t("chat:turn.card.sectionError")}</div>
          <Pre>{call.error}</Pre>
        </>
      ) : null}
    </div>
  );
}

const LINK_ICONS: Record<CardLink["kind"], LucideIcon> = {
  tasks: CalendarClock, view: Eye, open: ExternalLink, reveal: FolderSearch, page: Globe, saved: Save, conversation: MessageSquare,
};

function linkText(link: CardLink): string {
  switch (link.kind) {
    case "tasks":
      return t("chat:turn.card.link.scheduledTasks");
    case "view":
      return t(link.preview ? "chat:turn.card.link.preview" : "chat:turn.card.link.view");
    case "open":
      return t("chat:turn.card.link.open");
    case "reveal":
      return t("chat:turn.card.link.reveal");
    case "page":
      return t("chat:turn.card.link.openPage", { host: link.host });
    case "saved":
      return t("chat:turn.card.link.savedCopy");
    case "conversation":
      return link.title;
  }
}

function linkTitle(link: CardLink): string | undefined {
  switch (link.kind) {
    case "view":
    case "open":
    case "reveal":
    case "saved":
      return link.path;
    case "page":
      return t("chat:turn.card.link.openPageTitle", { url: link.url });
    default:
      return undefined;
  }
}

function follow(link: CardLink, o: CardOpeners): void {
  switch (link.kind) {
    case "tasks":
      return o.openTasks(link.taskId);
    case "view":
    case "saved":
      return o.viewFile(link.path);
    case "open":
      return o.openPath(link.path);
    case "reveal":
      return o.revealPath(link.path);
    case "page":
      return o.openUrl(link.url);
    case "conversation":
      return o.openConversation(link.id);
  }
}

const linkClass = "inline-flex min-w-0 max-w-full items-center gap-1 text-indigo-600 hover:underline dark:text-indigo-400";

function Links({ call }: { call: ToolCall }) {
  const openers = useCardOpeners();
  const links = cardLinks(call);
  if (!openers || links.length === 0) return null;
  const sessions = links.filter((l) => l.kind === "conversation");
  const rest = links.filter((l) => l.kind !== "conversation");
  const item = (link: CardLink, i: number) => {
    const Icon = LINK_ICONS[link.kind];
    // A page is a real link, so that it reads as one; it still opens only in the browser.
    return link.kind === "page" ? (
      <a key={i} href={link.url} className={linkClass} title={linkTitle(link)} rel="noreferrer noopener" data-card-link={link.kind}
        onClick={(e) => {
          e.preventDefault();
          follow(link, openers);
        }}>
        <Icon size={12} className="shrink-0" aria-hidden />
        <span className="truncate">{linkText(link)}</span>
      </a>
    ) : (
      <button key={i} type="button" className={linkClass} title={linkTitle(link)} data-card-link={link.kind} onClick={() => follow(link, openers)}>
        <Icon size={12} className="shrink-0" aria-hidden />
        <span className="truncate">{linkText(link)}</span>
      </button>
    );
  };
  return (
    <div className="space-y-1 text-xs" data-card-links="">
      {rest.length > 0 ? <div className="flex flex-wrap gap-x-3 gap-y-1">{rest.map(item)}</div> : null}
      {sessions.length > 0 ? (
        <div className="flex flex-wrap items-center gap-x-3 gap-y-1" data-card-sessions="">
          <span className="text-zinc-500 dark:text-zinc-400">{t("chat:turn.card.link.conversations")}</span>
          {sessions.map(item)}
        </div>
      ) : null}
    </div>
  );
}

const BUTTONS: Record<CardButton["kind"], [LucideIcon, string, string]> = {
  terminal: [SquareTerminal, "chat:turn.card.openTerminal", "chat:turn.card.link.terminalTitle"],
  visual: [Palette, "chat:turn.card.openVisual", "chat:turn.card.link.visualTitle"],
};

function HeadButtons({ call }: { call: ToolCall | undefined }) {
  const openers = useCardOpeners();
  const buttons = cardButtons(call);
  if (!openers || buttons.length === 0) return null;
  return (
    <span className="flex shrink-0 items-center gap-1 pr-2">
      {buttons.map((b) => {
        const [Icon, label, title] = BUTTONS[b.kind];
        return (
          <button key={b.kind} type="button" title={t(title)} data-card-button={b.kind}
            className="inline-flex items-center gap-1 rounded-md border border-zinc-200 px-1.5 py-0.5 text-[11px] text-zinc-600 hover:bg-zinc-100 hover:text-zinc-900 dark:border-zinc-700 dark:text-zinc-300 dark:hover:bg-zinc-800"
            onClick={() => (b.kind === "terminal" ? openers.openTerminal(b.runId, call ? resultText(call) : undefined) : openers.openVisual())}>
            <Icon size={12} aria-hidden />
            {t(label)}
          </button>
        );
      })}
    </span>
  );
}

function CardBody({ call, live, onCopy }: { call: ToolCall; live: boolean; onCopy?: (text: string) => void }) {
  const [details, setDetails] = useState(false);
  const input = primaryInput(call);
  const copy = resultText(call);
  return (
    <div className="space-y-2 border-t border-zinc-200 px-3 py-2 dark:border-zinc-700" data-testid="tool-card-body">
      {input ? (
        <div className="space-y-1">
          <div className="text-xs text-zinc-500">{input.label}</div>
          <Pre>{input.text}</Pre>
          {input.truncated ? <div className="text-xs text-zinc-500">{t("chat:turn.card.longInput")}</div> : null}
        </div>
      ) : null}
      <Rows rows={argumentRows(call)} />
      {call.name === "task" ? <SubRunBody call={call} live={live} /> : null}
      <ResultBody call={call} />
      <Rows rows={metaRows(call)} />
      <Links call={call} />
      <div className="flex gap-3 text-xs">
        {copy && onCopy ? (
          <button type="button" className="inline-flex items-center gap-1 text-zinc-600 hover:text-zinc-900 dark:text-zinc-300" onClick={() => onCopy(copy)}>
            <Copy size={12} /> {t("chat:turn.card.copyResult")}
          </button>
        ) : null}
        <button type="button" className="text-zinc-600 hover:text-zinc-900 dark:text-zinc-300" onClick={() => setDetails(!details)}>
          {details ? t("chat:turn.card.hideDetails") : t("chat:turn.card.fullDetails")}
        </button>
      </div>
      {details ? <FullDetails call={call} /> : null}
    </div>
  );
}

// The text after the verb: error, exit summary, else the detail.
function headDetail(call: ToolCall | undefined, detail: string | undefined): { text: string; tone: "error" | "warn" | "plain" } {
  if (call?.status === "failed" && call.error) return { text: call.error.replace(/\s+/g, " "), tone: "error" };
  if (call && isExitNonZero(call) && typeof call.meta?.exitSummary === "string") return { text: call.meta.exitSummary, tone: "warn" };
  return { text: detail ?? "", tone: "plain" };
}

function isLiveContent(call: ToolCall): boolean {
  return call.status === "running" && !call.queued && (call.meta?.lines !== undefined || call.meta?.tail !== undefined);
}

export function ToolCard({ call, name, live, known = true, previousPlan, onCopy }: ToolCardProps) {
  const [toggled, setToggled] = useState<boolean | null>(null);
  const args = call?.args ?? {};
  const [Icon, family] = toolIcon(name);
  const label = name === "todo_write" && call && previousPlan !== undefined ? planLabel(previousPlan, planOf(call)) : toolLabel(name, args, call);
  const verb = known ? label.verb : t("chat:turn.card.unknownTool");
  const detail = known ? headDetail(call, label.detail) : { text: name, tone: "plain" as const };
  const running = call?.status === "running" && live && !call.queued;
  const failed = call?.status === "failed";
  const warn = call ? isExitNonZero(call) : false;
  const open = call ? (toggled ?? (live && isLiveContent(call))) : false;
  const bar = failed ? "bg-rose-500" : FAMILY_BAR[family];
  return (
    <div className="relative overflow-hidden rounded-lg border border-zinc-200 bg-white text-sm dark:border-zinc-700 dark:bg-zinc-900" data-testid="tool-card" data-tool={name} data-status={call?.status ?? "unknown"}>
      <span className={`absolute inset-y-0 left-0 w-1 ${bar} ${running ? "animate-pulse" : ""}`} aria-hidden />
      <div className="flex min-w-0 items-center">
        <button type="button" className="flex min-w-0 flex-1 items-center gap-2 py-1.5 pl-3.5 pr-3 text-left" aria-expanded={open} onClick={() => call && setToggled(!open)}>
          <ChevronRight size={14} className={`shrink-0 text-zinc-400 transition-transform ${open ? "rotate-90" : ""}`} />
          <Icon size={15} className="shrink-0 text-zinc-500 dark:text-zinc-400" />
          <span className="shrink-0 font-medium text-zinc-800 dark:text-zinc-100">{verb}</span>
          <span
            className={`min-w-0 flex-1 truncate ${detail.tone === "error" ? "text-rose-600 dark:text-rose-400" : detail.tone === "warn" ? "text-amber-600 dark:text-amber-400" : "text-zinc-500 dark:text-zinc-400"}`}
            title={label.detailFull ?? detail.text}
          >
            {detail.tone === "warn" ? <AlertTriangle size={12} className="mr-1 inline" /> : null}
            {detail.text}
          </span>
          <span className="shrink-0 text-xs text-zinc-500 dark:text-zinc-400">{call ? <StatusText call={call} live={live} /> : null}</span>
        </button>
        <HeadButtons call={call} />
      </div>
      {open && call ? <CardBody call={call} live={live} onCopy={onCopy} /> : null}
    </div>
  );
}

export function GroupCard({ members, live, onCopy }: { members: ToolSegment[]; live: boolean; onCopy?: (text: string) => void }) {
  const [open, setOpen] = useState(false);
  const label = groupLabel(members);
  const running = live && members.some((m) => m.call?.status === "running" && !m.call.queued);
  const failed = members.some((m) => m.call?.status === "failed");
  return (
    <div className="relative overflow-hidden rounded-lg border border-zinc-200 bg-white text-sm dark:border-zinc-700 dark:bg-zinc-900" data-testid="group-card">
      <span className={`absolute inset-y-0 left-0 w-1 ${failed ? "bg-rose-500" : FAMILY_BAR.read} ${running ? "animate-pulse" : ""}`} aria-hidden />
      <button type="button" className="flex w-full min-w-0 items-center gap-2 py-1.5 pl-3.5 pr-3 text-left" aria-expanded={open} onClick={() => setOpen(!open)}>
        <ChevronRight size={14} className={`shrink-0 text-zinc-400 transition-transform ${open ? "rotate-90" : ""}`} />
        <Search size={15} className="shrink-0 text-zinc-500 dark:text-zinc-400" />
        <span className="shrink-0 font-medium text-zinc-800 dark:text-zinc-100">{label.verb}</span>
        <span className="min-w-0 flex-1 truncate text-zinc-500 dark:text-zinc-400" title={label.detail}>
          {label.detail}
        </span>
      </button>
      {open ? (
        <div className="space-y-1 border-t border-zinc-200 p-2 dark:border-zinc-700">
          {members.map((m, i) => (
            <ToolCard key={`${m.markerId}-${i}`} call={m.call} name={m.name} live={live} onCopy={onCopy} />
          ))}
        </div>
      ) : null}
    </div>
  );
}
