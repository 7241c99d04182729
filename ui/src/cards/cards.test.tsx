// @vitest-environment jsdom
// The approval and question cards in a real DOM against the real approval engine: the shell
// gate with its queue and workspace modes, action approvals with remembered scopes, and the
// question queue.
import { act } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { Approvals } from "../agent/approvals/service";
import type { ApprovalMode } from "../agent/approvals/risk";
import type { Question } from "../agent/approvals/questions";
import type { ShellPolicy, WorkspaceRef } from "../agent/approvals/shell";
import { initI18n } from "../i18n";
import { preloadMarkdownRenderer } from "../message/markdown";
import { ActionApprovalHost } from "./action_card";
import { answerSummary, FloatingQuestionHost, InlineQuestion, optionLetter } from "./question_card";
import { ShellApprovalCard, ShellApprovalHost } from "./shell_card";
import { container, mountPerTest, root } from "../test_support/dom";

beforeAll(async () => {
  await initI18n();
  await preloadMarkdownRenderer();
});
afterEach(() => {
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});
// Registered after the clean-up above, so that it unmounts first.
mountPerTest();

const WS: WorkspaceRef = { id: "ws1", name: "demo", root: "/home/u/demo", roots: ["/home/u/demo"] };

function engine(mode: ApprovalMode, always: string[] = []) {
  const modes: Record<string, ApprovalMode> = { ws1: mode };
  const stored = { always };
  const approvals = new Approvals({
    modes: { approvalMode: (id) => modes[id], setApprovalMode: (id, m) => void (modes[id] = m) },
    sessionWorkspace: () => "ws1",
    always: { read: () => stored.always, write: (kinds) => void (stored.always = kinds) },
  });
  return { approvals, modes, stored };
}

const policy = (over: Partial<ShellPolicy> = {}): ShellPolicy => ({
  risk: "escalated",
  reason: "leaves",
  reasonCode: "escalatesSandbox",
  hits: ["Writes to a path outside the workspace: /etc/hosts"],
  hitCodes: [{ code: "writeOutsideWorkspace", params: { path: "/etc/hosts" } }],
  sandboxEnforced: true,
  ...over,
});

const body = () => document.body;
const labels = (scope: Element = body()) => [...scope.querySelectorAll("[data-card] button")].map((b) => b.textContent?.trim()).filter(Boolean);
async function click(selector: string) {
  const el = body().querySelector<HTMLElement>(selector);
  if (!el) throw new Error(`nothing at ${selector}`);
  await act(async () => el.click());
}
async function flush() {
  await act(() => new Promise((r) => setTimeout(r, 0)));
}

describe("shell approval card", () => {
  it("shows the command, its risk, the translated reason and hits, and where it runs", async () => {
    const { approvals } = engine("ask");
    await act(async () => root.render(<ShellApprovalHost queue={approvals.shellQueue} />));
    const pending = approvals.approveShell({ policy: policy(), workspace: WS, cwd: "/home/u/demo/src", command: "cp hosts /etc/hosts", sessionId: "s1" });
    await flush();
    const card = body().querySelector("[data-card=shell-approval]")!;
    expect(card.querySelector("h2")?.textContent).toBe("This command leaves the workspace");
    expect(card.textContent).toContain("Once approved, this run is no longer confined to the workspace");
    expect(card.querySelector("[data-command]")?.textContent).toBe("cp hosts /etc/hosts");
    expect(card.querySelector("[data-risk]")?.textContent).toBe("Leaves the sandbox");
    expect(card.querySelector("[data-reason]")?.textContent).toBe("This command needs to leave the workspace sandbox");
    expect(card.querySelector("[data-hits]")?.textContent).toBe("Writes to a path outside the workspace: /etc/hosts");
    expect(card.textContent).toContain('Workspace "demo": /home/u/demo');
    expect(card.textContent).toContain("cwd: /home/u/demo/src");
    await click("[data-action=reject]");
    const result = await pending;
    expect(result).toMatchObject({ approved: false });
    expect(result.approved ? "" : result.message).toContain("The user rejected this operation (leaves the sandbox: Writes to a path outside the workspace: /etc/hosts).");
    expect(body().querySelector("[data-card]")).toBeNull();
  });

  it("says in plain words that remembering widens the whole workspace, and then switches it to auto", async () => {
    const { approvals, modes } = engine("ask");
    await act(async () => root.render(<ShellApprovalHost queue={approvals.shellQueue} />));
    const pending = approvals.approveShell({ policy: policy(), workspace: WS, command: "npm i -g x", sessionId: "s1" });
    await flush();
    expect(labels()).toEqual(["Reject", "Allow once", "Allow, and let the AI approve from now on"]);
    const widens = body().querySelector("[data-widens]")!.textContent!;
    expect(widens).toContain('Let the AI approve applies only to this workspace, "demo"');
    expect(widens).toContain('switches from "Ask" to "Automatic review"');
    await click("[data-action=allow-auto]");
    expect(await pending).toEqual({ approved: true, risk: "escalated" });
    expect(modes.ws1).toBe("auto");
  });

  it("a critical command escalated by the reviewer offers only Reject and Allow once, in the danger style", async () => {
    const { approvals, modes } = engine("auto");
    approvals.reviewers.register("s1", async () => ({ outcome: "escalate", riskLevel: "critical", rationale: "Deletes the home folder." }));
    await act(async () => root.render(<ShellApprovalHost queue={approvals.shellQueue} />));
    const pending = approvals.approveShell({ policy: policy({ risk: "critical", reasonCode: "criticalCommand", hits: ["rm -rf ~"], hitCodes: [{ code: "recursiveDelete", params: { target: "~" } }] }), workspace: WS, command: "rm -rf ~", sessionId: "s1" });
    await act(() => new Promise((r) => setTimeout(r, 20)));
    const card = body().querySelector("[data-card=shell-approval]")!;
    expect(card.querySelector("h2")?.textContent).toBe("This command affects the operating system");
    expect(card.querySelector("[data-ai-verdict]")?.textContent).toBe("AI reviewThe AI reviewer wants your decision · Risk: critical riskDeletes the home folder.");
    expect(card.textContent).toContain("This card was escalated by the AI reviewer");
    expect(card.querySelector("[data-hits]")?.textContent).toBe("Recursively deletes a system or home directory: ~");
    expect(labels()).toEqual(["Reject", "Allow once"]);
    expect(card.querySelector("[data-action=allow-once]")?.className).toContain("bg-red-600");
    await click("[data-action=allow-once]");
    expect(await pending).toEqual({ approved: true, risk: "critical" });
    expect(modes.ws1).toBe("auto");
  });

  it("a critical command in a workspace set to ask with a verdict attached shows only Reject and Allow once", async () => {
    const decisions: string[] = [];
    const request = {
      workspaceId: "ws1", workspaceName: "demo", workspace: "/home/u/demo", cwd: null, command: "dd of=/dev/sda", risk: "critical" as const,
      reason: "", reasonCode: "criticalCommand", hits: [], hitCodes: [], hookForced: false, sandboxEnforced: true, origin: "policy" as const,
      sessionId: "s1", approvalMode: "ask" as const, aiVerdict: { outcome: "escalate" as const, error: "The reviewer did not return a decision" },
    };
    await act(async () => root.render(<ShellApprovalCard request={request} onApprove={(o) => decisions.push(`approve:${o.remember}`)} onReject={() => decisions.push("reject")} />));
    expect(labels()).toEqual(["Reject", "Allow once"]);
    expect(body().querySelector("[data-ai-verdict]")?.textContent).toBe("AI reviewThe AI review did not complete; it's your callReason: The reviewer did not return a decision");
    expect(body().textContent).not.toContain("This card was escalated by the AI reviewer");
    await click("[data-action=allow-once]");
    expect(decisions).toEqual(["approve:false"]);
  });

  it("a hook-forced card under full access offers no widening and leaves the mode alone", async () => {
    const { approvals, modes } = engine("full");
    await act(async () => root.render(<ShellApprovalHost queue={approvals.shellQueue} />));
    const pending = approvals.approveShell({ policy: policy(), workspace: WS, command: "ls /", sessionId: "s1", hookDecision: { decision: "ask", reason: "team rule" } });
    await flush();
    expect(body().querySelector("[data-reason]")?.textContent).toBe("A hook requires confirmation: team rule");
    expect(body().querySelector("[data-widens]")).toBeNull();
    await click("[data-action=allow-once]");
    expect((await pending).approved).toBe(true);
    expect(modes.ws1).toBe("full");
  });

  it("Escape rejects; a click outside does not close it; the next request follows", async () => {
    const { approvals } = engine("ask");
    await act(async () => root.render(<ShellApprovalHost queue={approvals.shellQueue} />));
    const first = approvals.approveShell({ policy: policy({ sandboxEnforced: false }), workspace: WS, command: "first", sessionId: "s1" });
    const second = approvals.approveShell({ policy: policy({ risk: "critical" }), workspace: WS, command: "second", sessionId: "s1" });
    await flush();
    expect(body().textContent).toContain("This computer's Linux kernel doesn't offer the Landlock sandbox; approving means running without any restriction.");
    const overlay = body().querySelector("[data-card]")!.previousElementSibling as HTMLElement | null;
    await act(async () => overlay?.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })));
    expect(body().querySelector("[data-command]")?.textContent).toBe("first");
    await act(async () => body().querySelector("[data-card]")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect((await first).approved).toBe(false);
    await flush();
    expect(body().querySelector("[data-command]")?.textContent).toBe("second");
    await click("[data-action=close]");
    expect((await second).approved).toBe(false);
  });

  it("a re-ask after the sandbox blocked the run says so", async () => {
    const { approvals } = engine("ask");
    await act(async () => root.render(<ShellApprovalHost queue={approvals.shellQueue} remoteDevice="studio-pc" />));
    const pending = approvals.approveShell({ policy: policy({ reasonCode: "sandboxDenied", hits: ["Operation not permitted: /tmp/x"], hitCodes: [] }), workspace: WS, command: "touch /tmp/x", sessionId: "s1", origin: "denied" });
    await flush();
    const card = body().querySelector("[data-card]")!;
    expect(card.textContent).toContain("The previous run was blocked by the sandbox. Approving will run this command again.");
    expect(card.querySelector("h2")?.textContent).toContain("Runs on studio-pc (remote)");
    expect(card.querySelector("[data-hits]")?.textContent).toBe("Operation not permitted: /tmp/x");
    await click("[data-action=reject]");
    await pending;
  });
});

describe("action approval card", () => {
  it.each([
    ["file_write", { always: false, session: true, label: "Content to write" }],
    ["computer", { always: true, session: true, label: "Grant scope" }],
    ["mcp", { always: true, session: true, label: "Call arguments" }],
    ["hooks", { always: false, session: false, label: "Full hook definition" }],
    ["install_skill", { always: false, session: false, label: "Full SKILL.md" }],
  ])("%s offers its scope choices and labels its detail", async (kind, expected) => {
    const { approvals } = engine("ask");
    await act(async () => root.render(<ActionApprovalHost queue={approvals.actionQueue} />));
    const pending = approvals.requestAction({ kind, sessionId: "s1", title: "", consequence: "It changes things.", detail: "line one\nline two" });
    await flush();
    const card = body().querySelector("[data-card=action-approval]")!;
    expect(card.querySelector("h2")?.textContent).toBe("Needs your confirmation");
    expect(card.querySelector("[data-detail-label]")?.textContent).toBe(`${expected.label} · 2 lines`);
    expect(card.querySelector("[data-action=always]") !== null).toBe(expected.always);
    expect(card.querySelector("[data-action=session]") !== null).toBe(expected.session);
    await click("[data-action=cancel]");
    expect(await pending).toBe(false);
  });

  it("per-item memory, the always grant remembered, and a plan rendered as Markdown", async () => {
    const { approvals, stored } = engine("ask");
    await act(async () => root.render(<ActionApprovalHost queue={approvals.actionQueue} />));
    const apps = approvals.requestAction({ kind: "computer", sessionId: "s1", title: "Control Files", consequence: "", detail: "Files", perItemMemory: true, confirmLabel: "Allow control" });
    await flush();
    expect(labels()).toEqual(["Copy all", "Cancel", "Allow control", "Always allow these apps", "Allow for this conversation"]);
    expect(body().querySelector("[data-hint=always]")?.textContent).toContain("Never ask again for these apps in any conversation");
    await click("[data-action=confirm]");
    expect(await apps).toBe(true);
    const mcp = approvals.requestAction({ kind: "mcp", sessionId: "s1", title: "Call search", consequence: "Runs a tool.", detail: "{}" });
    await flush();
    expect(body().querySelector("[data-hint=always]")?.textContent).toBe("You won't be asked about this kind of action in any conversation again. Revoke it in Settings › Security.");
    await click("[data-action=always]");
    expect(await mcp).toBe(true);
    expect(stored.always).toEqual(["mcp"]);
    const plan = approvals.requestAction({ kind: "plan_review", sessionId: "s1", title: "Review the plan", consequence: "", detail: "1. **Read** the code\n2. Write <b>tests</b>" });
    await flush();
    await act(() => new Promise((r) => setTimeout(r, 50)));
    const detail = body().querySelector("[data-detail=plan_review]")!;
    expect(detail.querySelector("ol strong")?.textContent).toBe("Read");
    expect(detail.querySelector("b")).toBeNull();
    expect(labels()).toEqual(["Copy all", "Cancel", "Confirm"]);
    await act(async () => body().querySelector("[data-card]")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(await plan).toBe(false);
  });
});

describe("question card", () => {
  const q = (question: string, n: number, multiSelect = false): Question => ({
    question,
    multiSelect,
    options: Array.from({ length: n }, (_, i) => ({ label: `opt${i + 1}`, description: i === 0 ? "the first" : undefined })),
  });

  it.each([
    [0, "A"],
    [25, "Z"],
    [26, "AA"],
    [27, "AB"],
    [701, "ZZ"],
    [702, "AAA"],
  ])("option %i is lettered %s", (i, letter) => {
    expect(optionLetter(i)).toBe(letter);
  });

  it("steps through questions and answers with labels in the order chosen, Other as typed or its own label", async () => {
    const { approvals } = engine("ask");
    await act(async () => root.render(<InlineQuestion queue={approvals.questions} sessionId="s1" />));
    const answer = approvals.questions.ask([q("Which?", 27), q("Which ones?", 3, true), q("Say more", 2)], null, "s1", "t1");
    await flush();
    const card = () => body().querySelector("[data-card=question]")!;
    expect(approvals.questions.snapshot()?.claimed).toBe(true);
    expect(card().querySelector("[data-step]")?.textContent).toBe("1/3");
    expect([...card().querySelectorAll("[data-letter]")].slice(25).map((l) => l.textContent)).toEqual(["Z", "AA", "AB"]);
    expect(card().querySelector<HTMLButtonElement>("[data-action=next]")!.disabled).toBe(true);
    const option = (label: string) => [...card().querySelectorAll<HTMLButtonElement>("[role=radio],[role=checkbox]")].find((b) => b.textContent?.includes(label))!;
    await act(async () => option("opt2").click());
    await act(async () => option("opt3").click());
    await act(async () => option("opt3").click());
    expect(card().querySelector<HTMLButtonElement>("[data-action=next]")!.disabled).toBe(true);
    await act(async () => option("opt2").click());
    await click("[data-action=next]");
    expect(card().textContent).toContain("Multi-select");
    await act(async () => option("opt3").click());
    await act(async () => option("Other (write your own)").click());
    await act(async () => option("opt1").click());
    await click("[data-action=next]");
    await act(async () => option("Other (write your own)").click());
    const field = card().querySelector<HTMLInputElement>("input")!;
    expect(field.placeholder).toBe("Write your answer");
    expect(card().querySelector<HTMLButtonElement>("[data-action=submit]")!.disabled).toBe(false);
    await click("[data-action=previous]");
    expect(card().querySelector("[data-step]")?.textContent).toBe("2/3");
    await click("[data-action=next]");
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      setter.call(card().querySelector("input"), "  blue  ");
      card().querySelector("input")!.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => card().querySelector("input")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    const answers = await answer;
    expect(answers).toEqual([["opt2"], ["opt3", "Other (write your own)", "opt1"], ["blue"]]);
    expect(answerSummary([q("Which?", 27), q("Which ones?", 3, true), q("Say more", 2)], [answers![0]!, answers![1]!, []])).toEqual([
      { question: "Which?", answer: "opt2" },
      { question: "Which ones?", answer: "opt3, Other (write your own), opt1" },
      { question: "Say more", answer: "Not selected" },
    ]);
    expect(body().querySelector("[data-card]")).toBeNull();
  });

  it("Let it decide cancels the question", async () => {
    const { approvals } = engine("ask");
    await act(async () => root.render(<InlineQuestion queue={approvals.questions} sessionId="s1" />));
    const answer = approvals.questions.ask([q("Which?", 2)], null, "s1", "t1");
    await flush();
    await click("[data-action=decide]");
    expect(await answer).toBeNull();
  });

  it("the floating card shows an unclaimed question, folds into a pill and opens its conversation", async () => {
    const { approvals } = engine("ask");
    const opened: string[] = [];
    await act(async () => root.render(<FloatingQuestionHost queue={approvals.questions} openConversation={(p) => opened.push(p)} />));
    const answer = approvals.questions.ask([q("Which?", 2)], null, "chat 7", "t1");
    await flush();
    expect(body().querySelector("[data-floating-question] [data-card=question]")).not.toBeNull();
    await click("[data-action=collapse]");
    expect(body().querySelector("[data-question-pill]")?.textContent).toBe("Needs your decision");
    await click("[data-question-pill]");
    await click("[data-action=open-conversation]");
    expect(opened).toEqual(["/chat/chat%207"]);
    await act(async () => void approvals.questions.claim(approvals.questions.snapshot()!.id));
    expect(body().querySelector("[data-floating-question]")).toBeNull();
    approvals.questions.cancel(approvals.questions.snapshot()!.id);
    expect(await answer).toBeNull();
  });
});
