// The empty conversation page: the mark and the greeting, the workspace's board glance cards
// (a slot), the agent cards and three quick prompts (two on phones) that go into the composer.
import { Check, RefreshCw, Sparkles } from "lucide-react";
import type { ReactNode } from "react";
import { t } from "../i18n";
import { useQuickPrompts } from "./prompts_store";
import { displayText } from "./quick_prompts";

export interface AgentCard {
  id: string;
  name: string;
  description?: string;
  icon?: ReactNode;
}

export interface EmptyPageProps {
  conversationId: string;
  onPrompt(text: string): void;
  agents?: AgentCard[];
  chosenAgent?: string;
  onChooseAgent?(id: string): void;
  boardCards?: ReactNode;
  phone?: boolean;
  // A phone that controls a computer offers that computer's prompts.
  remote?: boolean;
}

export const DESKTOP_PROMPTS = 3;
export const PHONE_PROMPTS = 2;
const PHONE_AGENTS = 4;

export function EmptyPage(props: EmptyPageProps) {
  const family = props.phone && !props.remote ? "mobile" : "desktop";
  const count = props.phone ? PHONE_PROMPTS : DESKTOP_PROMPTS;
  const { prompts, shuffle, canShuffle } = useQuickPrompts(count, props.conversationId, family);
  const agents = props.phone ? (props.agents ?? []).slice(0, PHONE_AGENTS) : (props.agents ?? []);
  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col items-center px-6 pb-6 pt-[12vh] text-zinc-900 dark:text-zinc-100" data-testid="empty-page">
      <div className="mb-4 flex size-12 items-center justify-center rounded-2xl bg-gradient-to-br from-indigo-500 to-violet-600 text-white shadow-md">
        <Sparkles className="size-6" />
      </div>
      <h1 className="text-center text-2xl font-semibold tracking-tight">{t("chat:emptyPage.title")}</h1>
      {props.phone && <p className="mt-1 text-center text-sm text-zinc-500">{t("chat:emptyPage.titlePhone")}</p>}
      {!props.phone && props.boardCards && <div className="mt-6 w-full">{props.boardCards}</div>}
      {agents.length > 0 && (
        <div className="mt-8 grid w-full grid-cols-2 gap-2 sm:grid-cols-3" aria-label={t("chat:emptyPage.agents")}>
          {agents.map((agent) => {
            const chosen = agent.id === props.chosenAgent;
            return (
              <button
                key={agent.id}
                type="button"
                onClick={() => props.onChooseAgent?.(agent.id)}
                aria-pressed={chosen}
                className={`flex items-start gap-2.5 rounded-xl border px-3 py-2.5 text-left transition-colors ${chosen ? "border-indigo-300 bg-indigo-50/60 dark:border-indigo-500/50 dark:bg-indigo-500/10" : "border-zinc-200 hover:border-zinc-300 hover:bg-zinc-50 dark:border-zinc-800 dark:hover:border-zinc-700 dark:hover:bg-zinc-900"}`}
              >
                <span className="mt-0.5 flex size-7 shrink-0 items-center justify-center rounded-lg bg-zinc-100 text-zinc-600 dark:bg-zinc-800 dark:text-zinc-300">
                  {agent.icon ?? <Sparkles className="size-4" />}
                </span>
                <span className="min-w-0 flex-1">
                  <span className="flex items-center gap-1 text-[13px] font-medium">
                    <span className="truncate">{agent.name}</span>
                    {chosen && <Check className="size-3.5 shrink-0 text-indigo-600 dark:text-indigo-400" />}
                  </span>
                  {!props.phone && agent.description && <span className="block truncate text-xs text-zinc-500 dark:text-zinc-400">{agent.description}</span>}
                </span>
              </button>
            );
          })}
        </div>
      )}
      {prompts.length > 0 && (
        <div className="mt-8 w-full">
          <div className="mb-2 flex items-center justify-between px-1">
            <span className="text-xs font-medium uppercase tracking-wide text-zinc-400">{t("chat:emptyPage.quickPrompts")}</span>
            {canShuffle && (
              <button
                type="button"
                onClick={shuffle}
                title={t("chat:emptyPage.shuffleHint")}
                className="inline-flex items-center gap-1 rounded-md px-1.5 py-0.5 text-xs text-zinc-500 hover:bg-zinc-100 hover:text-zinc-800 dark:hover:bg-zinc-800 dark:hover:text-zinc-200"
              >
                <RefreshCw className="size-3" />
                {t("chat:emptyPage.shuffle")}
              </button>
            )}
          </div>
          <div className="flex flex-col gap-2">
            {prompts.map((p) => (
              <button
                key={p.id}
                type="button"
                data-testid="quick-prompt"
                onClick={() => props.onPrompt(displayText(p))}
                className="rounded-xl border border-zinc-200 px-4 py-2.5 text-left text-[14px] leading-snug text-zinc-700 transition-colors hover:border-zinc-300 hover:bg-zinc-50 dark:border-zinc-800 dark:text-zinc-300 dark:hover:border-zinc-700 dark:hover:bg-zinc-900"
              >
                {displayText(p)}
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
