// The words on a shell approval card. Remembering under "ask" widens the whole workspace to
// automatic review, so the card says that in plain words before the user confirms.
import { t as translate } from "../../i18n";
import type { ShellApprovalRequest } from "./shell";

export interface ShellCardText {
  title: string;
  risk: string;
  approve: string;
  reject: string;
  remember: string;
  // Present when choosing "remember" changes the workspace's approval mode.
  rememberWarning?: string;
  hookNote?: string;
  verdictNote?: string;
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

export function rememberWidensWorkspace(request: ShellApprovalRequest): boolean {
  return request.workspaceId !== null && request.approvalMode === "ask" && request.aiVerdict === null;
}

export function shellCardText(request: ShellApprovalRequest, t: Translate = translate): ShellCardText {
  const text: ShellCardText = {
    title: t(request.origin === "denied" ? "approval:shell.titleDenied" : "approval:shell.title"),
    risk: t(`tools:shellRisk.${request.risk}`),
    approve: t("approval:shell.approve"),
    reject: t("approval:shell.reject"),
    remember: t("approval:shell.remember"),
  };
  if (rememberWidensWorkspace(request)) {
    text.rememberWarning = t("approval:shell.rememberWidens", { workspace: request.workspaceName ?? request.workspace ?? "" });
  }
  if (request.hookForced) text.hookNote = t("approval:shell.hookForced");
  if (request.aiVerdict?.rationale) text.verdictNote = t("approval:verdict.rationale", { rationale: request.aiVerdict.rationale });
  return text;
}
