// The card that asks the user to trust a workspace's hooks file: what its hooks would run and
// the exact content being trusted. Until trusted, the file's hooks neither run nor approve.
import { FileCode2, ShieldAlert } from "lucide-react";
import { useEffect } from "react";
import type { ProjectTrustRequest } from "../../agent/hooks/engine";
import type { LoadedHook } from "../../agent/hooks/format";
import { hooksEngine } from "../../agent/hooks/shared";
import { CardDialog } from "../../cards/dialog";
import { useQueueHead, type CardQueue } from "../../cards/shell_card";
import { t } from "../../i18n";
import { ActionButton } from "../../message/buttons";
import { railBadges } from "../../stores/rail_badges";

// What a hook would do, in one line.
export function hookSummary(hook: LoadedHook): string {
  if (hook.type === "prompt") return hook.prompt ?? "";
  if (hook.type === "builtin") return `${hook.action ?? ""}${hook.params ? ` ${JSON.stringify(hook.params)}` : ""}`;
  return hook.command ?? hook.command_windows ?? "";
}

export function ProjectTrustCard({ request, onTrust, onDecline }: { request: ProjectTrustRequest; onTrust: () => void; onDecline: () => void }) {
  const title = (
    <>
      <ShieldAlert size={18} className="text-amber-600" aria-hidden />
      <span>{t("hooks:trust.cardTitle")}</span>
    </>
  );
  return (
    <CardDialog kind="hooks-trust" title={title} description={<p className="m-0">{t("hooks:trust.cardBody", { path: request.path })}</p>} onClose={onDecline}>
      <div className="overflow-hidden rounded-xl border border-zinc-200 dark:border-zinc-700">
        <div className="border-b border-zinc-200 bg-zinc-50 px-3 py-1.5 text-[12px] text-zinc-500 dark:border-zinc-700 dark:bg-zinc-800/60 dark:text-zinc-400">{t("hooks:trust.hooksList")}</div>
        <ul className="m-0 max-h-48 list-none divide-y divide-zinc-100 overflow-auto p-0 dark:divide-zinc-800" data-trust-hooks="">
          {request.hooks.map((hook) => (
            <li key={`${hook.event}-${hook.id}`} className="flex items-baseline gap-2 px-3 py-2 text-[13px]" data-hook={hook.id}>
              <span className="shrink-0 rounded bg-zinc-100 px-1.5 py-0.5 font-mono text-[11px] text-zinc-600 dark:bg-zinc-800 dark:text-zinc-300">{hook.event}</span>
              <span className="shrink-0 text-[12px] text-zinc-500">{t(`hooks:type.${hook.type}`)}</span>
              <code className="min-w-0 flex-1 whitespace-pre-wrap break-all font-mono text-[12.5px] leading-5">
                {hookSummary(hook)}
              </code>
            </li>
          ))}
        </ul>
      </div>
      {request.warnings.length > 0 && <p className="m-0 text-[12px] text-amber-700 dark:text-amber-300">{t("hooks:trust.warnings", { count: request.warnings.length })}</p>}
      <details className="overflow-hidden rounded-xl border border-zinc-200 dark:border-zinc-700">
        <summary className="flex cursor-pointer items-center gap-2 bg-zinc-50 px-3 py-1.5 text-[12px] text-zinc-500 dark:bg-zinc-800/60 dark:text-zinc-400">
          <FileCode2 size={13} aria-hidden />
          {t("hooks:trust.file")}
        </summary>
        <pre className="m-0 max-h-64 overflow-auto whitespace-pre-wrap break-words px-3 py-2.5 font-mono text-[12px] leading-5" data-trust-content="">
          {request.content}
        </pre>
      </details>
      <div className="flex flex-wrap justify-end gap-2 pt-1">
        <ActionButton data-action="not-now" onClick={onDecline}>
          {t("hooks:trust.notNow")}
        </ActionButton>
        <ActionButton data-action="trust" tone="primary" onClick={onTrust}>
          {t("hooks:trust.trust")}
        </ActionButton>
      </div>
    </CardDialog>
  );
}

export function ProjectTrustHost({ queue = hooksEngine().trustQueue }: { queue?: CardQueue<ProjectTrustRequest> }) {
  const head = useQueueHead(queue);
  // The rail's Hooks dot stays while a project file waits for trust, declined or not.
  useEffect(() => {
    const engine = hooksEngine();
    const follow = () => railBadges.set({ hooksChanged: engine.hasUntrusted() });
    follow();
    return engine.subscribe(follow);
  }, []);
  if (!head) return null;
  return <ProjectTrustCard key={head.id} request={head.payload} onTrust={() => queue.approve(head.id)} onDecline={() => queue.reject(head.id)} />;
}
