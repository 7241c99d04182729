// The card under an assistant message that ended abnormally: out of steps, failed, stopped by
// the user, or interrupted by the window closing. Only the last message of a ready
// conversation offers buttons; an earlier one shows its card alone.
import { AlertTriangle, Hourglass, PauseCircle, RotateCcw } from "lucide-react";
import type { ReactNode } from "react";
import { CREDITS_EXHAUSTED_CODE } from "../agent/chat/chat_store";
import type { ChatMessage } from "../agent/chat/types";
import { turnErrorText } from "../agent/routing/turn_errors";
import { t } from "../i18n";
import { tryWriteClipboardText } from "../util/clipboard";
import { toaster } from "../util/toasts";
import { ActionButton } from "./buttons";
import { endCardOf, resumeActionsOf, type ResumeActions, type ResumeFacts } from "./resume";

export const TRACE_ID_SHOWN = 18;

export interface ResumeHandlers {
  retry?: (message: ChatMessage) => void;
  continueRun?: (message: ChatMessage) => void;
  compact?: (message: ChatMessage) => void;
  wrapUp?: (message: ChatMessage) => void;
}

interface CardProps {
  message: ChatMessage;
  facts: ResumeFacts;
  actions: ResumeHandlers;
  // The credits controls of the usage panel, shown for the credits-exhausted code.
  creditsControls?: ReactNode;
}

function Card({ tone, icon, children, kind }: { tone: "warn" | "danger" | "muted"; icon: ReactNode; children: ReactNode; kind: string }) {
  const tones = {
    warn: "border-amber-300/70 bg-amber-50 dark:border-amber-500/30 dark:bg-amber-500/10",
    danger: "border-red-300/70 bg-red-50 dark:border-red-500/30 dark:bg-red-500/10",
    muted: "border-zinc-200 bg-zinc-50 dark:border-zinc-700 dark:bg-zinc-800/50",
  };
  return (
    <div className={`mt-3 flex gap-3 rounded-xl border px-4 py-3 text-[14px] leading-6 ${tones[tone]}`} data-end-card={kind} role="status">
      <span className="mt-0.5 shrink-0 text-zinc-500 dark:text-zinc-400">{icon}</span>
      <div className="min-w-0 flex-1 space-y-2">{children}</div>
    </div>
  );
}

function Buttons({ children }: { children: ReactNode }) {
  return <div className="flex flex-wrap gap-2 pt-1">{children}</div>;
}

function run(handler: ((m: ChatMessage) => void) | undefined, message: ChatMessage) {
  return handler ? () => handler(message) : undefined;
}

function continueHandler(actions: ResumeHandlers, offered: ResumeActions) {
  return offered.continueRestarts ? (actions.retry ?? actions.continueRun) : actions.continueRun;
}

function StepLimitCard({ message, facts, actions, offered }: CardProps & { offered: ResumeActions }) {
  const steps = Number(message.process?.agentMaxSteps ?? message.process?.agentStep ?? 0);
  const count = facts.completedToolCalls;
  const loopNote = typeof message.process?.loopNote === "string" ? message.process.loopNote : "";
  return (
    <Card tone="warn" icon={<Hourglass size={16} aria-hidden />} kind="step-limit">
      {loopNote ? (
        <>
          <p>{loopNote}</p>
          <p>{t("message:stepLimit.kept", { count })}</p>
          <p>{t("message:stepLimit.loopHint")}</p>
        </>
      ) : (
        <p>{t("message:stepLimit.text", { steps, count })}</p>
      )}
      <Buttons>
        {offered.continue && (
          <ActionButton tone="primary" onClick={run(continueHandler(actions, offered), message)}>
            {t("message:stepLimit.keepInvestigating")}
          </ActionButton>
        )}
        {offered.compact && (
          <ActionButton title={t("message:stepLimit.compactHint")} onClick={run(actions.compact, message)}>
            {t("message:stepLimit.compact")}
          </ActionButton>
        )}
        {offered.wrapUp && <ActionButton onClick={run(actions.wrapUp, message)}>{t("message:stepLimit.wrapUp")}</ActionButton>}
      </Buttons>
      {offered.compact && <p className="text-[12px] text-zinc-500 dark:text-zinc-400">{t("message:stepLimit.compactHint")}</p>}
    </Card>
  );
}

function errorHint(offered: ResumeActions, facts: ResumeFacts): string {
  if (offered.continueRestarts) return t("message:error.restartHint");
  if (!offered.wrapUp) return t("message:error.continueHint");
  const key = offered.compact ? "message:error.optionsHintCompact" : "message:error.optionsHint";
  return t(key, { count: facts.completedToolCalls });
}

function TraceId({ id }: { id: string }) {
  const copy = async () => {
    if (await tryWriteClipboardText(id)) toaster.push("ok", t("message:error.traceCopied"));
  };
  return (
    <button
      type="button"
      className="font-mono text-[12px] text-zinc-500 hover:text-zinc-800 dark:text-zinc-400 dark:hover:text-zinc-100"
      title={t("message:error.traceCopy")}
      data-trace-id={id}
      onClick={() => void copy()}
    >
      {id.slice(0, TRACE_ID_SHOWN)}
    </button>
  );
}

function ErrorCard({ message, facts, actions, offered, creditsControls }: CardProps & { offered: ResumeActions }) {
  const error = message.error;
  const code = error?.code ?? 0;
  const roundNote = typeof message.process?.roundNote === "string" ? message.process.roundNote : "";
  const any = offered.continue || offered.retry;
  return (
    <Card tone="danger" icon={<AlertTriangle size={16} aria-hidden />} kind="error">
      <p className="font-medium text-red-700 dark:text-red-300">{turnErrorText(code, error?.message)}</p>
      {roundNote && <p className="text-[13px] text-zinc-600 dark:text-zinc-400">{roundNote}</p>}
      {any && <p className="text-[13px] text-zinc-600 dark:text-zinc-400">{errorHint(offered, facts)}</p>}
      {any && (
        <Buttons>
          {offered.continue && (
            <ActionButton tone="primary" onClick={run(continueHandler(actions, offered), message)}>
              {t("message:error.continue")}
            </ActionButton>
          )}
          {offered.compact && <ActionButton onClick={run(actions.compact, message)}>{t("message:error.compact")}</ActionButton>}
          {offered.wrapUp && <ActionButton onClick={run(actions.wrapUp, message)}>{t("message:error.wrapUp")}</ActionButton>}
          {code === CREDITS_EXHAUSTED_CODE && creditsControls}
          {offered.retry && (
            <ActionButton tone="ghost" onClick={run(actions.retry, message)}>
              <RotateCcw size={14} aria-hidden />
              {t("message:error.retry")}
            </ActionButton>
          )}
        </Buttons>
      )}
      {error?.traceId && <TraceId id={error.traceId} />}
    </Card>
  );
}

function StoppedCard({ message, actions, offered }: CardProps & { offered: ResumeActions }) {
  return (
    <Card tone="muted" icon={<PauseCircle size={16} aria-hidden />} kind="stopped">
      <p>{t("message:stopped.text")}</p>
      {(offered.continue || offered.retry) && (
        <Buttons>
          {offered.continue && (
            <ActionButton onClick={run(continueHandler(actions, offered), message)}>{t("message:stopped.continue")}</ActionButton>
          )}
          {offered.compact && <ActionButton onClick={run(actions.compact, message)}>{t("message:error.compact")}</ActionButton>}
          {offered.wrapUp && <ActionButton onClick={run(actions.wrapUp, message)}>{t("message:error.wrapUp")}</ActionButton>}
          {actions.retry && (
            <ActionButton tone="ghost" onClick={run(actions.retry, message)}>
              <RotateCcw size={14} aria-hidden />
              {t("message:stopped.regenerate")}
            </ActionButton>
          )}
        </Buttons>
      )}
    </Card>
  );
}

function interruptedText(offered: ResumeActions, facts: ResumeFacts): string {
  if (offered.continue && facts.completedToolCalls > 0) return t("message:interrupted.withTools", { count: facts.completedToolCalls });
  if (offered.continue) return t("message:interrupted.noTools");
  return t("message:interrupted.kept");
}

function InterruptedCard({ message, facts, actions, offered }: CardProps & { offered: ResumeActions }) {
  return (
    <Card tone="muted" icon={<PauseCircle size={16} aria-hidden />} kind="interrupted">
      <p>{interruptedText(offered, facts)}</p>
      {offered.continue && (
        <div className="flex gap-4 text-[13px]">
          <button type="button" className="font-medium text-indigo-600 hover:underline dark:text-indigo-300" onClick={run(continueHandler(actions, offered), message)}>
            {t("message:interrupted.continue")}
          </button>
          {actions.retry && (
            <button type="button" className="font-medium text-indigo-600 hover:underline dark:text-indigo-300" onClick={run(actions.retry, message)}>
              {t("message:interrupted.runAgain")}
            </button>
          )}
        </div>
      )}
    </Card>
  );
}

export function EndOfRunCard(props: CardProps) {
  const kind = endCardOf(props.message);
  if (!kind) return null;
  const offered = resumeActionsOf(props.message, props.facts);
  if (kind === "stepLimit" && (offered.continue || offered.wrapUp)) return <StepLimitCard {...props} offered={offered} />;
  if (kind === "interrupted") return <InterruptedCard {...props} offered={offered} />;
  if (kind === "stopped") return <StoppedCard {...props} offered={offered} />;
  if (kind === "error" || (kind === "stepLimit" && props.message.status === "error")) return <ErrorCard {...props} offered={offered} />;
  return null;
}
