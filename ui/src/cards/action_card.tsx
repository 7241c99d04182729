// The card of a sensitive action other than a shell command: its title and consequence, the
// reviewer's note, the detail box, and the scope choices of the kinds that may be remembered.
import {
  AppWindow, BookOpen, Bot, Cable, Copy, FilePen, Globe, Hand, KeyRound, ListChecks, MonitorCog, MousePointerClick, PauseCircle, Plug, ShieldQuestion, Webhook, type LucideIcon,
} from "lucide-react";
import type { ActionRequest } from "../agent/approvals/actions";
import { ALWAYS_REMEMBERABLE, SESSION_REMEMBERABLE } from "../agent/approvals/risk";
import { t } from "../i18n";
import { ActionButton } from "../message/buttons";
import { MarkdownBody } from "../message/markdown";
import { tryWriteClipboardText } from "../util/clipboard";
import { toaster } from "../util/toasts";
import { CardDialog, Verdict } from "./dialog";
import { useQueueHead, type CardQueue } from "./shell_card";

export type ActionScope = "once" | "session" | "always";

const ICONS: Record<string, LucideIcon> = {
  gateway_config: Cable,
  api_key: KeyRound,
  install_skill: BookOpen,
  plan_review: ListChecks,
  gui_pause: PauseCircle,
  gui_type_upgrade: MousePointerClick,
  gui_danger: MousePointerClick,
  gui_screen: MonitorCog,
  browser_import: Globe,
  login_session: KeyRound,
  workspace: FilePen,
  agent: Bot,
  human_help: Hand,
  browser_attach: Globe,
  computer: MonitorCog,
  launch_app: AppWindow,
  hooks: Webhook,
  mcp: Plug,
  mcp_config: Plug,
  file_write: FilePen,
};

const DETAIL_KINDS = new Set(Object.keys(ICONS));

export function detailLabel(kind: string): string {
  return t(`approval:card.detail.${DETAIL_KINDS.has(kind) ? kind : "other"}`);
}

// Which buttons a kind offers, in order from the cautious to the broad.
export function scopeChoices(kind: string): ActionScope[] {
  if (!SESSION_REMEMBERABLE.has(kind)) return ["once"];
  return ALWAYS_REMEMBERABLE.has(kind) ? ["always", "session", "once"] : ["session", "once"];
}

export interface ActionCardProps {
  request: ActionRequest;
  onApprove: (options: { scope: ActionScope }) => void;
  onReject: () => void;
  remoteDevice?: string;
}

function DetailBox({ kind, detail }: { kind: string; detail: string }) {
  const lines = detail.split("\n").length;
  const copy = async () => {
    if (await tryWriteClipboardText(detail)) toaster.push("ok", t("approval:card.copied"));
  };
  return (
    <div className="overflow-hidden rounded-xl border border-zinc-200 dark:border-zinc-700" data-detail={kind}>
      <div className="flex items-center gap-2 border-b border-zinc-200 bg-zinc-50 px-3 py-1.5 text-[12px] text-zinc-500 dark:border-zinc-700 dark:bg-zinc-800/60 dark:text-zinc-400">
        <span className="flex-1" data-detail-label="">
          {detailLabel(kind)} · {t("approval:card.lines", { count: lines })}
        </span>
        <button type="button" data-action="copy-all" className="inline-flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-zinc-200 dark:hover:bg-zinc-700" onClick={() => void copy()}>
          <Copy size={12} aria-hidden />
          {t("approval:card.copyAll")}
        </button>
      </div>
      <div className="max-h-64 overflow-auto px-3 py-2.5">
        {kind === "plan_review" ? (
          <MarkdownBody text={detail} complete className="text-[14px]" />
        ) : (
          <pre className="m-0 whitespace-pre-wrap break-words font-mono text-[12.5px] leading-5">{detail}</pre>
        )}
      </div>
    </div>
  );
}

function ScopeRow({ action, label, hint, onClick }: { action: string; label: string; hint: string; onClick: () => void }) {
  return (
    <div className="flex items-center gap-3 px-3.5 py-2.5">
      <p className="m-0 flex-1 text-[12px] leading-5 text-zinc-500 dark:text-zinc-400" data-hint={action}>
        {hint}
      </p>
      <ActionButton data-action={action} onClick={onClick}>
        {label}
      </ActionButton>
    </div>
  );
}

export function ActionApprovalCard({ request, onApprove, onReject, remoteDevice }: ActionCardProps) {
  const Icon = ICONS[request.kind] ?? ShieldQuestion;
  const choices = scopeChoices(request.kind);
  const perItem = request.perItemMemory === true;
  const title = (
    <>
      <Icon size={18} className={request.destructive ? "text-red-600" : "text-indigo-600 dark:text-indigo-300"} aria-hidden />
      <span>{request.title || t("approval:card.actionTitle")}</span>
      {remoteDevice && <span className="text-[13px] font-normal text-zinc-500">{t("approval:card.runsOn", { device: remoteDevice })}</span>}
    </>
  );
  const confirm = request.confirmLabel || t(choices.length > 1 ? "approval:card.allowOnce" : "approval:card.confirm");
  return (
    <CardDialog kind="action-approval" title={title} description={request.consequence ? <p className="m-0">{request.consequence}</p> : undefined} onClose={onReject}>
      <Verdict verdict={request.aiVerdict} />
      {request.detail ? <DetailBox kind={request.kind} detail={request.detail} /> : null}
      <div className="flex flex-wrap justify-end gap-2 pt-1">
        <ActionButton data-action="cancel" onClick={onReject}>
          {t("approval:card.cancel")}
        </ActionButton>
        <ActionButton data-action="confirm" tone={request.destructive ? "danger" : "primary"} onClick={() => onApprove({ scope: "once" })}>
          {confirm}
        </ActionButton>
      </div>
      {choices.length > 1 && (
        <div className="divide-y divide-zinc-200 rounded-xl border border-zinc-200 dark:divide-zinc-700 dark:border-zinc-700">
          {choices.includes("always") && (
            <ScopeRow action="always" label={t(perItem ? "approval:card.alwaysAllowApps" : "approval:card.alwaysAllow")} hint={t(perItem ? "approval:card.alwaysAppsHint" : "approval:card.alwaysHint")} onClick={() => onApprove({ scope: "always" })} />
          )}
          <ScopeRow action="session" label={t("approval:card.session")} hint={t("approval:card.sessionHint")} onClick={() => onApprove({ scope: "session" })} />
        </div>
      )}
    </CardDialog>
  );
}

export function ActionApprovalHost({ queue, remoteDevice }: { queue: CardQueue<ActionRequest>; remoteDevice?: string }) {
  const head = useQueueHead(queue);
  if (!head) return null;
  return (
    <ActionApprovalCard
      key={head.id}
      request={head.payload}
      remoteDevice={remoteDevice}
      onApprove={(options) => queue.approve(head.id, options)}
      onReject={() => queue.reject(head.id)}
    />
  );
}
