// An assistant message of an agent turn: the headline, its segments in order (answer text
// through the message-body slot, thinking, tool and group cards, events, the wrap-up line) and
// the status line with the model, steps, plan progress and the process toggle.
import { memo, useMemo, useState } from "react";
import { ArrowRightLeft, Brain, ChevronRight, CircleAlert, Layers, Loader2, MessageSquareText, Sparkles } from "lucide-react";
import type { ChatMessage } from "../agent/chat/types";
import { t } from "../i18n";
import { turnHeadline } from "./headline";
import { planHistory, planOf, planProgress } from "./todos";
import {
  answerStarted,
  isTurnLive,
  messageSegments,
  thinkingActive,
  toolCalls,
  type Segment,
  type ThinkSegment,
  type ToolSegment,
  type TurnEventRecord,
  type WrapUpSegment,
} from "./segments";
import type { ConversationSlots } from "./slots";
import { GroupCard, ToolCard } from "./tool_card";
import { browserSteps } from "./browser_steps";
import { BrowserStepViewer } from "./browser_step_viewer";
import { isKnownTool } from "../agent/tools/registry";

export const NEAR_STEP_LIMIT = 0.8;

function ThinkBlock({ seg, seconds }: { seg: ThinkSegment; seconds?: number }) {
  const [open, setOpen] = useState<boolean | null>(null);
  const shown = open ?? seg.open;
  const title = seg.open ? t("chat:turn.think.open") : seconds !== undefined ? t("chat:turn.think.took", { seconds }) : t("chat:turn.think.finished");
  return (
    <div className="text-sm" data-testid="think-block">
      <button type="button" className="inline-flex items-center gap-1.5 text-zinc-500 hover:text-zinc-800 dark:text-zinc-400 dark:hover:text-zinc-200" aria-expanded={shown} onClick={() => setOpen(!shown)}>
        <Brain size={14} className={seg.open ? "animate-pulse" : ""} />
        {title}
        <ChevronRight size={13} className={`transition-transform ${shown ? "rotate-90" : ""}`} />
      </button>
      {shown ? <div className="mt-1 whitespace-pre-wrap border-l-2 border-zinc-200 pl-3 text-[13px] leading-relaxed text-zinc-500 dark:border-zinc-700 dark:text-zinc-400">{seg.text}</div> : null}
    </div>
  );
}

function modelName(v: unknown): string {
  return v && typeof v === "object" ? String((v as { model?: unknown }).model ?? "") : String(v ?? "");
}

const COMPACTION_LABELS: Record<string, string> = {
  auto: "chat:turn.event.compacted",
  overflow: "chat:turn.event.compactedOverflow",
  reactive: "chat:turn.event.compactedOverflow",
  manual: "chat:turn.event.compactedManual",
};

function eventText(e: TurnEventRecord): { icon: typeof Layers; text: string; tip?: string; label?: string } {
  switch (e.kind) {
    case "note":
      return { icon: MessageSquareText, text: String(e.text ?? ""), label: t("chat:turn.event.sentWhileRunning") };
    case "model_switch":
      return e.status === "failed"
        ? { icon: CircleAlert, text: t("chat:turn.event.switchFailed", { to: modelName(e.to), from: modelName(e.from) }) }
        : { icon: ArrowRightLeft, text: t("chat:turn.event.switched", { to: modelName(e.to) }), tip: t("chat:turn.event.switchedTip") };
    case "subagent_report":
      return { icon: Sparkles, text: t(e.status === "failed" ? "chat:turn.event.subagentFailed" : "chat:turn.event.subagentDone", { description: String(e.description ?? "") }) };
    case "compaction": {
      if (e.status === "failed") return { icon: CircleAlert, text: t("chat:turn.event.compactFailed") };
      if (e.status === "stopped") return { icon: CircleAlert, text: t("chat:turn.event.compactStopped") };
      if (e.status === "skipped") return { icon: Layers, text: t("chat:turn.event.compactNothing") };
      const label = t(COMPACTION_LABELS[String(e.trigger ?? "auto")] ?? COMPACTION_LABELS.auto!);
      const percent = typeof e.percentLeft === "number" ? e.percentLeft : undefined;
      return { icon: Layers, text: percent !== undefined ? t("chat:turn.event.percentLeft", { label, percent: Math.round(percent) }) : label };
    }
    default:
      return { icon: Layers, text: e.kind };
  }
}

function EventRow({ event }: { event?: TurnEventRecord }) {
  if (!event) return null;
  const { icon: Icon, text, tip, label } = eventText(event);
  return (
    <div className="flex items-start gap-2 text-xs text-zinc-500 dark:text-zinc-400" title={tip} data-testid="turn-event" data-kind={event.kind}>
      <Icon size={13} className="mt-0.5 shrink-0" />
      <span className="min-w-0 whitespace-pre-wrap break-words">
        {label ? <span className="mr-1.5 rounded bg-zinc-100 px-1 dark:bg-zinc-800">{label}</span> : null}
        {text}
      </span>
    </div>
  );
}

function WrapUpLine({ seg }: { seg: WrapUpSegment }) {
  const names = new Set(seg.members.filter((m): m is ToolSegment => m.kind === "tool").map((m) => m.name));
  const parts = [names.has("visualize") ? t("chat:turn.event.wrapUpPreview") : "", names.has("todo_write") ? t("chat:turn.event.wrapUpTodos") : ""].filter(Boolean);
  return <div className="text-xs text-zinc-500 dark:text-zinc-400" data-testid="wrap-up">{t("chat:turn.event.wrapUp", { parts: parts.join(", ") })}</div>;
}

interface TurnProps {
  conversationId: string;
  message: ChatMessage;
  slots: ConversationSlots;
  onCopy?: (text: string) => void;
  onRetry?: () => void;
  onContinue?: () => void;
}

function thinkSeconds(message: ChatMessage, index: number): number | undefined {
  const v = message.process?.thinkTimes?.[index];
  return typeof v === "number" ? Math.max(1, Math.round(v)) : undefined;
}

function SegmentView({ seg, props, live, plans }: { seg: Segment; props: TurnProps; live: boolean; plans: ReturnType<typeof planHistory> }) {
  const { slots, message, conversationId } = props;
  switch (seg.kind) {
    case "text":
      return <slots.MessageBody conversationId={conversationId} message={message} text={seg.text} streaming={live} />;
    case "think":
      return <ThinkBlock seg={seg} seconds={thinkSeconds(message, seg.index)} />;
    case "tool":
      return <ToolCard call={seg.call} name={seg.name} live={live} known={isKnownTool(seg.name) || seg.call !== undefined} previousPlan={seg.call ? plans.get(seg.call.id) : undefined} onCopy={props.onCopy} />;
    case "question":
      return <ToolCard call={seg.call} name="ask_user_question" live={live} onCopy={props.onCopy} />;
    case "group":
      return <GroupCard members={seg.members} live={live} onCopy={props.onCopy} />;
    case "event":
      return <EventRow event={seg.event} />;
    case "wrapup":
      return <WrapUpLine seg={seg} />;
  }
}

const EFFORT_LEVELS = new Set(["low", "medium", "high", "xhigh", "max"]);

// A run's reasoning effort in the interface language; the transport's "none" is thinking off.
export function effortName(effort: string): string {
  if (effort === "off" || effort === "none") return t("chat:turn.status.thinkingOff");
  return EFFORT_LEVELS.has(effort) ? t(`chat:effort.levels.${effort}.name`) : effort;
}

function StatusLine({ message, live, hidden, onToggle, onRetry, onContinue }: { message: ChatMessage; live: boolean; hidden: boolean; onToggle: () => void; onRetry?: () => void; onContinue?: () => void }) {
  const p = message.process ?? {};
  const step = typeof p.agentStep === "number" ? p.agentStep : 0;
  const max = typeof p.agentMaxSteps === "number" ? p.agentMaxSteps : 0;
  const runs = Array.isArray(p.modelRuns) ? (p.modelRuns as Array<{ model?: string; effort?: string }>) : [];
  const last = runs[runs.length - 1];
  const model = last?.model ?? message.model ?? "";
  const effort = last?.effort;
  const plan = [...toolCalls(message)].reverse().find((c) => c.name === "todo_write" && c.status === "done");
  const progress = plan ? planProgress(planOf(plan)) : null;
  const ended = !live && (message.stopped || message.status === "error" || message.interrupted);
  const parts: string[] = [];
  if (model) parts.push(effort ? t("chat:turn.status.modelEffort", { model, effort: effortName(effort) }) : model);
  if (max > 0) parts.push(t("chat:turn.status.steps", { step, max }));
  if (progress && progress.total > 0) parts.push(t("chat:turn.plan.progress", { done: progress.done, total: progress.total }));
  return (
    <div className="flex flex-wrap items-center gap-x-3 gap-y-1 text-xs text-zinc-500 dark:text-zinc-400" data-testid="status-line">
      {parts.map((x) => (
        <span key={x}>{x}</span>
      ))}
      {live && max > 0 && step >= max * NEAR_STEP_LIMIT ? <span className="text-amber-600">{t("chat:turn.status.nearLimit")}</span> : null}
      {p.searchStatus === "failed" ? <span>{t("chat:turn.status.searchFailed")}</span> : null}
      <button type="button" className="hover:text-zinc-800 dark:hover:text-zinc-200" onClick={onToggle}>
        {hidden ? t("chat:turn.status.showProcess") : t("chat:turn.status.hideProcess")}
      </button>
      {ended && message.interrupted && onContinue ? (
        <button type="button" className="font-medium text-indigo-600 dark:text-indigo-400" onClick={onContinue}>
          {t("chat:turn.status.continue")}
        </button>
      ) : ended && onRetry ? (
        <button type="button" className="font-medium text-indigo-600 dark:text-indigo-400" onClick={onRetry}>
          {t("chat:turn.status.retry")}
        </button>
      ) : null}
    </div>
  );
}

function isProcess(seg: Segment): boolean {
  return seg.kind !== "text";
}

export const AssistantTurn = memo(function AssistantTurn(props: TurnProps) {
  const { message } = props;
  const live = isTurnLive(message);
  const segments = useMemo(() => messageSegments(message), [message]);
  const calls = toolCalls(message);
  const plans = useMemo(() => planHistory(calls), [calls]);
  const [hidden, setHidden] = useState(false);
  const agent = message.process?.mode === "agent" || calls.length > 0;
  const headline = agent
    ? turnHeadline({
        status: live ? "running" : message.status === "error" || message.stopped || message.interrupted || message.process?.agentStatus === "failed" ? "failed" : "done",
        tools: calls,
        sources: Array.isArray(message.process?.sources) ? (message.process!.sources as unknown[]).length : 0,
        thinkingActive: thinkingActive(segments),
        answerStarted: answerStarted(segments),
        stopped: message.stopped === true,
        waitingSubagents: typeof message.process?.waitingBackground === "number" ? (message.process.waitingBackground as number) : 0,
        compacting: false,
      })
    : null;
  const shown = hidden ? segments.filter((s) => !isProcess(s)) : segments;
  const steps = useMemo(() => browserSteps(calls), [calls]);
  return (
    <div className="space-y-2" data-testid="assistant-turn" data-status={message.status}>
      {headline ? (
        <div className="flex items-center gap-1.5 text-xs font-medium text-zinc-600 dark:text-zinc-300" data-testid="turn-headline">
          {live ? <Loader2 size={13} className="animate-spin" /> : <Sparkles size={13} />}
          {headline}
        </div>
      ) : null}
      {live && segments.length === 0 && !headline ? <Loader2 size={16} className="animate-spin text-zinc-400" /> : null}
      {shown.map((seg, i) => (
        <SegmentView key={segmentKey(seg, i)} seg={seg} props={props} live={live} plans={plans} />
      ))}
      {steps.length && !hidden ? <BrowserStepViewer steps={steps} /> : null}
      {message.error?.message ? (
        <div className="rounded-md border border-rose-200 bg-rose-50 px-3 py-2 text-sm text-rose-700 dark:border-rose-900 dark:bg-rose-950/40 dark:text-rose-300" role="alert">
          {message.error.message}
        </div>
      ) : null}
      {agent ? <StatusLine message={message} live={live} hidden={hidden} onToggle={() => setHidden(!hidden)} onRetry={props.onRetry} onContinue={props.onContinue} /> : null}
    </div>
  );
});

function segmentKey(seg: Segment, i: number): string {
  switch (seg.kind) {
    case "tool":
    case "question":
      return `t-${seg.markerId}`;
    case "event":
      return `e-${seg.id}`;
    case "group":
      return `g-${seg.members[0]!.markerId}`;
    default:
      return `${seg.kind}-${i}`;
  }
}
