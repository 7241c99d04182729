// One agent in full: how it looks, its model strategy, description, capabilities, temperature
// and system prompt (folded when long; hidden for the locked default agent), with its actions.
import { ArrowLeft, Lock, MessageSquarePlus } from "lucide-react";
import { useState } from "react";
import type { Agent } from "../../agent/chat/agents";
import { t } from "../../i18n";
import { menuItems, type RowActions } from "./agent_list";
import { badgeOf, DEFAULT_TEMPERATURE, LOCKED_AGENT_ID, promptCollapsed, skillsSummary } from "./model";
import { AgentIcon, BadgeChip, skillsText, strategyText } from "./visuals";

function Field({ label, children, testid }: { label: string; children: React.ReactNode; testid?: string }) {
  return (
    <div data-field={testid}>
      <div className="mb-1 text-[12px] font-semibold uppercase tracking-wide text-zinc-500 dark:text-zinc-400">{label}</div>
      <div className="text-[13.5px] leading-5">{children}</div>
    </div>
  );
}

export function AgentDetail({ agent, modified, actions, onBack }: { agent: Agent; modified: boolean; actions: RowActions; onBack?: () => void }) {
  const [expanded, setExpanded] = useState(false);
  const locked = agent.id === LOCKED_AGENT_ID;
  const summary = skillsSummary(agent);
  const folded = promptCollapsed(agent.systemPrompt) && !expanded;
  const temperature = agent.params?.temperature;
  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-y-auto p-5" data-testid="agent-detail" data-agent={agent.id}>
      {onBack && (
        <button type="button" data-action="back" onClick={onBack} className="mb-3 inline-flex w-fit cursor-pointer items-center gap-1 border-0 bg-transparent p-0 text-[13px] text-zinc-500">
          <ArrowLeft size={14} aria-hidden />
          {t("agents:back")}
        </button>
      )}
      <div className="flex items-start gap-3">
        <AgentIcon icon={agent.icon} color={agent.color} size={48} />
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <h3 className="m-0 truncate text-[18px] font-semibold">{agent.name}</h3>
            <BadgeChip badge={badgeOf(agent, modified)} />
          </div>
          <div className="text-[12.5px] text-zinc-500 dark:text-zinc-400" data-testid="detail-skills">{skillsText(summary, true)}</div>
        </div>
      </div>
      <div className="mt-4 flex flex-wrap gap-2">
        <button type="button" data-action="new-chat" onClick={() => actions.newChat(agent)}
          className="inline-flex h-8 cursor-pointer items-center gap-1.5 rounded-lg border-0 bg-[var(--brand,#4f46e5)] px-3 text-[13px] font-medium text-white hover:brightness-110">
          <MessageSquarePlus size={14} aria-hidden />
          {t("agents:newChatWith", { name: agent.name, interpolation: { escapeValue: false } })}
        </button>
        {menuItems(agent, modified).map((item) => (
          <button key={item} type="button" data-action={item} onClick={() => actions[item === "delete" ? "remove" : item](agent)}
            className={`inline-flex h-8 cursor-pointer items-center rounded-lg border px-3 text-[13px] font-medium ${item === "delete" ? "border-red-300 bg-white text-red-600 dark:border-red-500/40 dark:bg-transparent dark:text-red-400" : "border-zinc-300 bg-white text-zinc-800 dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-200"}`}>
            {t(`agents:actions.${item}`)}
          </button>
        ))}
      </div>
      <div className="mt-6 flex flex-col gap-5">
        <Field label={t("agents:detail.model")} testid="model">{strategyText(agent.modelStrategy)}</Field>
        {agent.description && <Field label={t("agents:detail.description")} testid="description">{agent.description}</Field>}
        <Field label={t("agents:detail.capabilities")} testid="capabilities">
          <ul className="m-0 flex list-none flex-wrap gap-1.5 p-0">
            <li className="rounded bg-zinc-100 px-2 py-0.5 text-[12px] dark:bg-zinc-800">{t(agent.tools === "none" ? "agents:detail.toolsOff" : "agents:detail.toolsOn")}</li>
            <li className="rounded bg-zinc-100 px-2 py-0.5 text-[12px] dark:bg-zinc-800">{agent.tools === "none" ? t("agents:skills.noSkillsWithoutTools") : skillsText(summary, true)}</li>
            <li className="rounded bg-zinc-100 px-2 py-0.5 text-[12px] dark:bg-zinc-800">{t(agent.hooks === false ? "agents:detail.hooksOff" : "agents:detail.hooksOn")}</li>
          </ul>
        </Field>
        <Field label={t("agents:detail.temperature")} testid="temperature">
          {temperature === undefined ? t("agents:detail.modelDefault", { value: DEFAULT_TEMPERATURE.toFixed(1) }) : temperature.toFixed(1)}
        </Field>
        {locked ? (
          <p className="m-0 flex items-start gap-2 rounded-lg bg-zinc-50 p-3 text-[12.5px] leading-[18px] text-zinc-600 dark:bg-zinc-800/60 dark:text-zinc-400" data-testid="locked-notice">
            <Lock size={14} className="mt-0.5 shrink-0" aria-hidden />
            {t("agents:locked")}
          </p>
        ) : (
          <Field label={t("agents:detail.prompt")} testid="prompt">
            {agent.systemPrompt ? (
              <>
                <pre className={`m-0 whitespace-pre-wrap break-words rounded-lg bg-zinc-50 p-3 font-sans text-[13px] dark:bg-zinc-800/60 ${folded ? "line-clamp-[8]" : ""}`}>{agent.systemPrompt}</pre>
                {promptCollapsed(agent.systemPrompt) && (
                  <button type="button" className="mt-1 cursor-pointer border-0 bg-transparent p-0 text-[12.5px] text-[var(--brand,#4f46e5)]" onClick={() => setExpanded(!expanded)}>
                    {t(expanded ? "agents:detail.showLess" : "agents:detail.showMore")}
                  </button>
                )}
              </>
            ) : (
              <span className="text-zinc-500">{t("agents:detail.noPrompt")}</span>
            )}
          </Field>
        )}
      </div>
    </div>
  );
}
