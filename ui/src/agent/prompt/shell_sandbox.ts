// The shell sandbox section: what a command may touch under the workspace's sandbox mode
// and what happens before it runs under the approval mode.
import type { ApprovalMode, PromptSandbox } from "./types";

const COMMON = "- Commands must match the OS/shell above. Never mix Unix and PowerShell syntax.";

const FULL_ACCESS =
  "- Sandbox: full access. There is no boundary around your commands; they can read and change anything the user can. Be conservative.";

// What Landlock holds a confined run to: writes only where the plan grants them (a refused
// write fails with "Permission denied"); reads, the network and process tools stay open.
const READ_ONLY = [
  "- Sandbox: read-only, enforced by the kernel (Landlock). Commands may read files, but they cannot create, change or delete any file, not even inside the workspace or a temporary folder; a refused write fails with \"Permission denied\".",
  "- A command that must write goes through the approval gate: run it as it is and let the gate decide; do not look for a way around the sandbox.",
  '- Reading is not restricted: read credential files (such as ".env", "*.pem" and "~/.ssh") only when the user asks you to.',
  "- Network access and process tools (`ps`, `top`, `pgrep`) work as usual; signals may not reach processes the command did not start.",
].join("\n");

const WORKSPACE = [
  "- Sandbox: workspace, enforced by the kernel (Landlock). Commands may write only inside the workspace, the folders the user made writable and the temporary folders (/tmp, /var/tmp, /dev/shm); any other write fails with \"Permission denied\".",
  "- Working outside the workspace is a question for the user, not something to work around.",
  '- Reading is not restricted: read credential files (such as ".env", "*.pem" and "~/.ssh") only when the user asks you to.',
  "- Network access and process tools (`ps`, `top`, `pgrep`) work as usual; signals may not reach processes the command did not start.",
].join("\n");

const NOT_ENFORCED = [
  "- Sandbox: not enforced. This kernel offers no Landlock sandbox, so only the approval gate stands between a command and the disk.",
  "- Read credential files (such as \".env\", \"*.pem\" and \"~/.ssh\") only when the user asks you to.",
  "- setuid tools work as usual.",
].join("\n");

function sandboxText(sandbox: PromptSandbox): string {
  if (sandbox.mode === "full") return FULL_ACCESS;
  if (!sandbox.enforced) return NOT_ENFORCED;
  return sandbox.mode === "readOnly" ? READ_ONLY : WORKSPACE;
}

const APPROVAL_FULL = "- Approval: full. Nothing stops for confirmation; commands run at once, so double-check before deleting anything.";

const APPROVAL_AUTO =
  "- Approval: auto. Reads and writes inside the workspace run at once. Commands that leave the sandbox or look dangerous are first checked by an automatic reviewer (a short pause) and may still wait for a person.";

const APPROVAL_AUTO_FULL_SANDBOX =
  "- Approval: auto. Commands run at once; only commands that could damage the operating system are first checked by an automatic reviewer (a short pause) and may still wait for a person.";

const APPROVAL_ASK =
  "- Approval: ask. Commands that leave the sandbox or look dangerous stop until the user confirms them; a pending confirmation is normal, not an error.";

const GATE_RESULTS = [
  "- A result marked `APPROVAL_REQUIRED` or unauthorized means the command never ran. Wait for the decision; do not reword the command or split it into pieces to get past the gate.",
  "- A `USER_REJECTED` result is the user's decision: do not reword or retry the command; explain what you wanted to do and why instead.",
].join("\n");

function approvalText(approval: ApprovalMode, sandbox: PromptSandbox): string {
  if (approval === "full") return APPROVAL_FULL;
  const gate = approval === "auto" ? (sandbox.mode === "full" ? APPROVAL_AUTO_FULL_SANDBOX : APPROVAL_AUTO) : APPROVAL_ASK;
  return `${gate}\n${GATE_RESULTS}`;
}

export function shellSandboxSection(sandbox: PromptSandbox): string {
  return ["## Shell sandbox", COMMON, sandboxText(sandbox), approvalText(sandbox.approval, sandbox)].join("\n");
}
