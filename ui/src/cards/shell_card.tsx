// The card of a shell command that needs the user's approval. Choosing "let the AI approve"
// switches the whole workspace from "ask" to automatic review, and the card says so in plain
// words next to that button, before the user presses it.
import { ShieldAlert, TerminalSquare } from "lucide-react";
import { useEffect, useState } from "react";
import type { ApproveOptions, QueuedRequest } from "../agent/approvals/queue";
import { rememberWidensWorkspace } from "../agent/approvals/card_text";
import type { ShellApprovalRequest } from "../agent/approvals/shell";
import { t } from "../i18n";
import { ActionButton } from "../message/buttons";
import { CardDialog, Verdict } from "./dialog";

const RISK_CHIP: Record<string, string> = {
  read: "bg-emerald-100 text-emerald-800 dark:bg-emerald-500/15 dark:text-emerald-300",
  write: "bg-sky-100 text-sky-800 dark:bg-sky-500/15 dark:text-sky-300",
  escalated: "bg-amber-100 text-amber-800 dark:bg-amber-500/15 dark:text-amber-300",
  critical: "bg-red-100 text-red-800 dark:bg-red-500/15 dark:text-red-300",
};

const HOOK_PREFIX = "A hook requires confirmation: ";

function hitCode(raw: unknown): { code: string; params: Record<string, unknown> } | null {
  if (!raw || typeof raw !== "object") return null;
  const { code, params } = raw as { code?: unknown; params?: unknown };
  if (typeof code !== "string" || !/^[A-Za-z]{1,40}$/.test(code)) return null;
  return { code, params: params && typeof params === "object" ? (params as Record<string, unknown>) : {} };
}

// The translated reason and hits; an unknown code falls back to the text that came with it.
export function shellReasonText(request: ShellApprovalRequest): { reason: string; hits: string[] } {
  let reason = request.reason;
  if (request.hookForced) {
    // The gate writes the hook's own reason after an English prefix; the card words it anew.
    const own = reason.startsWith(HOOK_PREFIX) ? reason.slice(HOOK_PREFIX.length) : reason;
    reason = t("approval:card.hookReason", { reason: own });
  } else if (request.reasonCode && /^[A-Za-z]{1,40}$/.test(request.reasonCode)) {
    reason = t(`approval:reason.${request.reasonCode}`, { defaultValue: request.reason });
  }
  const hits = request.hits.map((hit, i) => {
    const coded = hitCode(request.hitCodes[i]);
    return coded ? t(`approval:hit.${coded.code}`, { ...coded.params, defaultValue: hit }) : hit;
  });
  return { reason, hits };
}

export interface ShellCardProps {
  request: ShellApprovalRequest;
  onApprove: (options: { remember: boolean }) => void;
  onReject: () => void;
  // The paired computer's name when this window controls it remotely.
  remoteDevice?: string;
}

export function ShellApprovalCard({ request, onApprove, onReject, remoteDevice }: ShellCardProps) {
  const critical = request.risk === "critical";
  const widens = rememberWidensWorkspace(request);
  const { reason, hits } = shellReasonText(request);
  const title = (
    <>
      <ShieldAlert size={18} className={critical ? "text-red-600" : "text-amber-600"} aria-hidden />
      <span>{t(critical ? "approval:card.shellTitleCritical" : "approval:card.shellTitle")}</span>
      {remoteDevice && <span className="text-[13px] font-normal text-zinc-500">{t("approval:card.runsOn", { device: remoteDevice })}</span>}
    </>
  );
  const description = (
    <>
      {request.origin === "denied" && <p className="m-0">{t("approval:card.deniedNote")}</p>}
      <p className="m-0">{t(request.sandboxEnforced ? "approval:card.sandboxNote" : "approval:card.noSandboxNote")}</p>
    </>
  );
  return (
    <CardDialog kind="shell-approval" title={title} description={description} onClose={onReject}>
      <Verdict verdict={request.aiVerdict} />
      <div className="overflow-hidden rounded-xl border border-zinc-200 dark:border-zinc-700">
        <div className="flex items-center gap-2 border-b border-zinc-200 bg-zinc-50 px-3 py-1.5 text-[12px] text-zinc-500 dark:border-zinc-700 dark:bg-zinc-800/60 dark:text-zinc-400">
          <TerminalSquare size={14} aria-hidden />
          <span className="flex-1">{t("approval:card.command")}</span>
          <span className={`rounded-full px-2 py-0.5 text-[11px] font-medium ${RISK_CHIP[request.risk] ?? RISK_CHIP.critical}`} data-risk={request.risk}>
            {t(`approval:card.risk.${request.risk}`)}
          </span>
        </div>
        <pre className="m-0 max-h-40 overflow-auto whitespace-pre-wrap break-all bg-zinc-950 px-3 py-2.5 font-mono text-[13px] leading-5 text-zinc-100" data-command="">
          {request.command}
        </pre>
      </div>
      <div className="text-[13px] leading-5">
        <p className="m-0 font-medium" data-reason="">{reason}</p>
        {hits.length > 0 && (
          <ul className="m-0 mt-1 list-disc space-y-0.5 pl-5 text-zinc-600 dark:text-zinc-400" data-hits="">
            {hits.map((hit, i) => (
              <li key={i}>{hit}</li>
            ))}
          </ul>
        )}
      </div>
      {(request.workspace || request.cwd) && (
        <div className="space-y-0.5 break-all font-mono text-[12px] leading-5 text-zinc-500 dark:text-zinc-400">
          {request.workspace && <p className="m-0">{t("approval:card.workspace", { name: request.workspaceName ?? "", path: request.workspace })}</p>}
          {request.cwd && <p className="m-0">{t("approval:card.cwd", { cwd: request.cwd })}</p>}
        </div>
      )}
      {request.aiVerdict && !request.aiVerdict.error && <p className="m-0 text-[12px] leading-5 text-violet-700 dark:text-violet-300">{t("approval:card.escalatedNote")}</p>}
      <div className="flex flex-wrap justify-end gap-2 pt-1">
        <ActionButton data-action="reject" onClick={onReject}>
          {t("approval:card.reject")}
        </ActionButton>
        <ActionButton data-action="allow-once" tone={critical ? "danger" : "primary"} onClick={() => onApprove({ remember: false })}>
          {t("approval:card.allowOnce")}
        </ActionButton>
      </div>
      {widens && (
        <div className="rounded-xl border border-amber-200 bg-amber-50 px-3.5 py-3 dark:border-amber-500/30 dark:bg-amber-500/10" data-widens="">
          <ActionButton data-action="allow-auto" className="w-full" onClick={() => onApprove({ remember: true })}>
            {t("approval:card.allowAuto")}
          </ActionButton>
          <p className="m-0 mt-2 text-[12px] leading-5 text-amber-900 dark:text-amber-200">
            {t("approval:card.allowAutoHint", { workspace: request.workspaceName ?? request.workspace ?? "" })}
          </p>
        </div>
      )}
    </CardDialog>
  );
}

// What a card host needs of a prompt queue: the local approval queue, or a proxy that shows
// a paired computer's prompts and answers them over the remote link.
export interface CardQueue<P> {
  snapshot(): QueuedRequest<P> | null;
  subscribe(listener: (current: QueuedRequest<P> | null) => void): () => void;
  approve(id: string, options?: ApproveOptions): boolean;
  reject(id: string): boolean;
}

// Follows an approval queue and shows its first request; answering removes it.
export function useQueueHead<P>(queue: CardQueue<P>): QueuedRequest<P> | null {
  const [head, setHead] = useState<QueuedRequest<P> | null>(() => queue.snapshot());
  useEffect(() => {
    setHead(queue.snapshot());
    return queue.subscribe(setHead);
  }, [queue]);
  return head;
}

export function ShellApprovalHost({ queue, remoteDevice }: { queue: CardQueue<ShellApprovalRequest>; remoteDevice?: string }) {
  const head = useQueueHead(queue);
  if (!head) return null;
  return (
    <ShellApprovalCard
      key={head.id}
      request={head.payload}
      remoteDevice={remoteDevice}
      onApprove={(options) => queue.approve(head.id, options)}
      onReject={() => queue.reject(head.id)}
    />
  );
}
