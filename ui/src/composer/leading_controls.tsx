// The composer's leading controls besides attachments: the workspace's approval mode (and the
// sandbox level where the computer enforces one) and the agent chooser.
import * as Dropdown from "@radix-ui/react-dropdown-menu";
import { Bot, Check, ShieldCheck } from "lucide-react";
import type { ApprovalMode, SandboxMode, WorkspaceSecurity } from "../agent/workspaces/types";
import { t } from "../i18n";
import { toaster } from "../util/toasts";

export const APPROVAL_MODES: ApprovalMode[] = ["ask", "auto", "full"];
export const SANDBOX_MODES: SandboxMode[] = ["readOnly", "workspace", "full"];

export type SecurityChoice = { kind: "approval"; mode: ApprovalMode } | { kind: "sandbox"; mode: SandboxMode };

// The security after a choice, or null when nothing changes. Full access while a sandbox is
// enforced lifts the sandbox as well.
export function securityAfter(current: WorkspaceSecurity, choice: SecurityChoice, sandboxEnforced: boolean): WorkspaceSecurity | null {
  const next: WorkspaceSecurity = { ...current, sandbox: { ...current.sandbox } };
  if (choice.kind === "approval") {
    next.approvalMode = choice.mode;
    if (choice.mode === "full" && sandboxEnforced) next.sandbox.mode = "full";
  } else {
    next.sandbox.mode = choice.mode;
  }
  const same = next.approvalMode === current.approvalMode && next.sandbox.mode === current.sandbox.mode;
  return same ? null : next;
}

const ITEM =
  "flex cursor-pointer items-start gap-2 rounded-lg px-2.5 py-1.5 text-[13px] outline-none data-[disabled]:opacity-40 data-[highlighted]:bg-zinc-100 dark:data-[highlighted]:bg-zinc-800";
const CONTENT =
  "z-50 w-72 rounded-xl border border-zinc-200 bg-white p-1 text-zinc-900 shadow-xl dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100";
const TRIGGER =
  "inline-flex h-8 shrink-0 items-center gap-1.5 whitespace-nowrap rounded-lg px-2 text-[13px] text-zinc-600 hover:bg-zinc-100 disabled:opacity-40 dark:text-zinc-400 dark:hover:bg-zinc-800";

export interface ApprovalSelectorProps {
  // Null without a workspace.
  security: WorkspaceSecurity | null;
  sandboxEnforced: boolean;
  onChange(next: WorkspaceSecurity): Promise<void>;
}

export function ApprovalSelector({ security, sandboxEnforced, onChange }: ApprovalSelectorProps) {
  const choose = async (choice: SecurityChoice) => {
    if (!security) return;
    const next = securityAfter(security, choice, sandboxEnforced);
    if (!next) return;
    try {
      await onChange(next);
    } catch (err) {
      toaster.push("danger", err instanceof Error && err.message ? err.message : t("chat:composer.approval.failed"));
    }
  };
  const label = security ? t(`chat:composer.approval.modes.${security.approvalMode}.name`) : t("chat:composer.approval.needWorkspace");
  return (
    <Dropdown.Root>
      <Dropdown.Trigger className={TRIGGER} disabled={!security} title={label} data-testid="approval-trigger" data-mode={security?.approvalMode ?? ""}>
        <ShieldCheck className="size-4" />
        {/* The default mode is the icon alone (its title names it); another mode says itself. */}
        {security && security.approvalMode !== "ask" && (
          <span className={`hidden @2xl:inline ${security.approvalMode === "full" ? "text-amber-600 dark:text-amber-400" : ""}`}>{label}</span>
        )}
      </Dropdown.Trigger>
      <Dropdown.Portal>
        <Dropdown.Content side="top" align="start" sideOffset={8} className={CONTENT}>
          {APPROVAL_MODES.map((mode) => (
            <Dropdown.Item key={mode} className={ITEM} data-approval={mode} onSelect={() => void choose({ kind: "approval", mode })}>
              <span className="flex-1">
                <span className="block">{t(`chat:composer.approval.modes.${mode}.name`)}</span>
                <span className="block text-xs text-zinc-500">{t(`chat:composer.approval.modes.${mode}.hint`)}</span>
              </span>
              {security?.approvalMode === mode && <Check className="mt-0.5 size-4 text-indigo-600 dark:text-indigo-400" />}
            </Dropdown.Item>
          ))}
          <Dropdown.Separator className="my-1 h-px bg-zinc-200 dark:bg-zinc-800" />
          {sandboxEnforced ? (
            SANDBOX_MODES.map((mode) => (
              <Dropdown.Item key={mode} className={ITEM} onSelect={() => void choose({ kind: "sandbox", mode })}>
                <span className="flex-1">{t(`chat:composer.approval.sandbox.${mode}`)}</span>
                {security?.sandbox.mode === mode && <Check className="size-4 text-indigo-600 dark:text-indigo-400" />}
              </Dropdown.Item>
            ))
          ) : (
            <p className="px-2.5 py-1.5 text-xs leading-5 text-zinc-500">{t("chat:composer.approval.noSandbox")}</p>
          )}
        </Dropdown.Content>
      </Dropdown.Portal>
    </Dropdown.Root>
  );
}

export interface AgentOption {
  id: string;
  name: string;
  builtIn: boolean;
  updatedAt?: number;
}

// Built-in agents first, then the user's by last change.
export function agentOrder(agents: AgentOption[]): AgentOption[] {
  const builtIn = agents.filter((a) => a.builtIn);
  const own = agents.filter((a) => !a.builtIn).sort((a, b) => (b.updatedAt ?? 0) - (a.updatedAt ?? 0));
  return [...builtIn, ...own];
}

export interface AgentChooserProps {
  agents: AgentOption[];
  current: string;
  onChoose(id: string): void;
  onManage(): void;
}

export function AgentChooser({ agents, current, onChoose, onManage }: AgentChooserProps) {
  const name = agents.find((a) => a.id === current)?.name ?? "";
  return (
    <Dropdown.Root>
      <Dropdown.Trigger className={TRIGGER} title={t("chat:composer.agent.current", { name })} data-testid="agent-trigger">
        <Bot className="size-4" />
        <span className="hidden max-w-32 truncate @2xl:inline">{name}</span>
      </Dropdown.Trigger>
      <Dropdown.Portal>
        <Dropdown.Content side="top" align="start" sideOffset={8} className={CONTENT}>
          <div className="px-2.5 pb-1 pt-1.5 text-[11px] font-semibold uppercase tracking-wide text-zinc-400">{t("chat:composer.agent.choose")}</div>
          {agentOrder(agents).map((agent) => (
            <Dropdown.Item key={agent.id} className={ITEM} data-agent={agent.id} onSelect={() => onChoose(agent.id)}>
              <span className="flex-1 truncate">{agent.name}</span>
              {agent.id === current && <Check className="size-4 text-indigo-600 dark:text-indigo-400" />}
            </Dropdown.Item>
          ))}
          <Dropdown.Separator className="my-1 h-px bg-zinc-200 dark:bg-zinc-800" />
          <Dropdown.Item className={ITEM} onSelect={onManage}>
            {t("chat:composer.agent.manage")}
          </Dropdown.Item>
        </Dropdown.Content>
      </Dropdown.Portal>
    </Dropdown.Root>
  );
}
