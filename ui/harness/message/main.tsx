// Scenes of message bodies and cards, one per address (?scene=…&theme=dark), for screenshots.
import "./harness.css";
import { createRoot } from "react-dom/client";
import { ApprovalQueue } from "../../src/agent/approvals/queue";
import { QuestionQueue } from "../../src/agent/approvals/questions";
import type { ShellApprovalRequest } from "../../src/agent/approvals/shell";
import type { ActionRequest } from "../../src/agent/approvals/actions";
import type { ChatMessage } from "../../src/agent/chat/types";
import { ActionApprovalCard } from "../../src/cards/action_card";
import { FloatingQuestionHost, InlineQuestion } from "../../src/cards/question_card";
import { ShellApprovalCard } from "../../src/cards/shell_card";
import { initI18n } from "../../src/i18n";
import { AssistantFooter, CompactionRow, EndOfRunCard, MarkdownBody, UserMessageActions, resumeFactsOf } from "../../src/message";

const params = new URLSearchParams(location.search);
if (params.get("theme") === "dark") document.documentElement.classList.add("dark");

const ANSWER = `## Quarterly numbers

Revenue grew from $1,200 to $1,560 — a rise of $360, or 30%. The growth rate follows
\\( r = \\frac{v_1 - v_0}{v_0} \\), and compounded over $n$ quarters:

$$
V_n = V_0 \\,(1 + r)^n = \\sum_{k=0}^{n} \\binom{n}{k} r^k V_0
$$

| Quarter | Revenue | Change | Note |
|---|---:|---:|---|
| Q1 | $1,200 | — | baseline after the price change |
| Q2 | $1,380 | +15.0% | new region |
| Q3 | $1,560 | +13.0% | **best** quarter so far |

\`\`\`ts
// Compound growth over n periods.
export function compound(start: number, rate: number, periods: number): number {
  return start * Math.pow(1 + rate, periods);
}
console.log(compound(1200, 0.15, 2).toFixed(2)); // "1587.00"
\`\`\`

A model may write <script>alert("x")</script> or <img src=x onerror=alert(1)>: both stay text.
See [the report](https://example.com/report) and the chart ![revenue chart](https://img.example.com/chart.png).
`;

const message = (over: Partial<ChatMessage>, process: Record<string, unknown> = {}): ChatMessage => ({
  key: "m", role: "assistant", content: "Answer", status: "done", timestamp: 1_765_000_000_000, process: { mode: "agent", ...process }, ...over,
});

const TAIL = [{ role: "assistant" }, { role: "tool" }, { role: "tool" }, { role: "tool" }];
const TOOLS = [1, 2, 3].map((i) => ({ id: `t${i}`, name: "read_file", status: "done" }));
const noop = () => {};
const actions = { retry: noop, continueRun: noop, compact: noop, wrapUp: noop, remove: noop, quote: noop, feedback: noop, edit: noop, rewind: noop };

function Page({ children }: { children: React.ReactNode }) {
  return <div className="mx-auto max-w-[760px] px-8 py-8">{children}</div>;
}

function BodyScene() {
  const m = message({ content: ANSWER });
  return (
    <Page>
      <div className="mb-6 flex justify-end">
        <div className="max-w-[70%]">
          <div className="rounded-2xl bg-zinc-100 px-4 py-2.5 text-[15px] dark:bg-zinc-800">Summarise the quarterly numbers with a table, the formula and code.</div>
          <UserMessageActions message={message({ role: "user", content: "q" })} ready running={false} actions={actions} />
        </div>
      </div>
      <MarkdownBody text={ANSWER} complete />
      <AssistantFooter message={m} isLast actions={actions} usageChip={<span className="rounded-full bg-zinc-100 px-2 py-0.5 text-[11px] text-zinc-500 dark:bg-zinc-800">1.2k tokens</span>} />
    </Page>
  );
}

function EndCardsScene() {
  const cards: ChatMessage[] = [
    message({}, { stepLimitReached: true, agentMaxSteps: 40, resume: { tail: TAIL }, agentTools: TOOLS }),
    message({ status: "error", error: { code: 502, message: "The model server closed the connection.", traceId: "7f3a9c21e4b84d0f9a1c2e3d" } }, { resume: { tail: TAIL }, agentTools: TOOLS, roundNote: "Model request failed after 3 attempts" }),
    message({ status: "error", error: { code: 500, message: "Upstream timed out before the first token." } }),
    message({ stopped: true }, { resume: { tail: TAIL }, agentTools: TOOLS }),
    message({ interrupted: true }, { resume: { tail: TAIL }, agentTools: TOOLS }),
  ];
  return (
    <Page>
      <CompactionRow message={message({}, { compactBoundary: { summary: "Summary", covered: 24 }, compactTrigger: "auto" })} />
      {cards.map((m, i) => (
        <EndOfRunCard key={i} message={m} facts={resumeFactsOf(m, true, true)} actions={actions} />
      ))}
    </Page>
  );
}

const SHELL: ShellApprovalRequest = {
  workspaceId: "ws1", workspaceName: "vek-agent", workspace: "/home/ada/src/vek-agent", cwd: "/home/ada/src/vek-agent/ui",
  command: "npm install -g pnpm@9 && pnpm --dir ui install", risk: "escalated", reason: "", reasonCode: "escalatesSandbox",
  hits: ["Installs npm packages globally"], hitCodes: [{ code: "globalNodeInstall", params: {} }], hookForced: false, sandboxEnforced: true,
  origin: "policy", sessionId: "s1", approvalMode: "ask", aiVerdict: null,
};

const CRITICAL: ShellApprovalRequest = {
  ...SHELL, command: "sudo rm -rf /var/lib/docker", risk: "critical", reasonCode: "criticalCommand",
  hits: ["Runs with administrator rights", "Recursively deletes"], hitCodes: [{ code: "runAsAdmin" }, { code: "recursiveDelete", params: { target: "/var/lib/docker" } }],
  approvalMode: "auto", aiVerdict: { outcome: "escalate", riskLevel: "critical", rationale: "Deletes every container image and volume on this machine; the user only asked to free some disk space." },
};

const ACTION: ActionRequest = {
  kind: "computer", sessionId: "s1", title: "Control desktop applications", consequence: "The agent will click and type in the applications listed below until this conversation ends.",
  detail: "Files (org.gnome.Nautilus)\nText Editor (org.gnome.TextEditor)\nTerminal (org.gnome.Terminal)", perItemMemory: true, confirmLabel: "Allow once",
};

const PLAN: ActionRequest = {
  kind: "plan_review", sessionId: "s1", title: "Review the implementation plan", consequence: "The agent will start editing files once you confirm.",
  detail: "1. **Read** `src/message/renderer.tsx` and its tests\n2. Add a `caption` to tables\n3. Run `npx vitest run src/message`\n\n| Step | Files |\n|---|---|\n| 1 | 2 |\n| 2 | 1 |", confirmLabel: "Start",
};

function Backdrop() {
  return (
    <Page>
      <MarkdownBody text={"I'll install the package manager first, then the workspace's dependencies.\n\n```sh\nnpm install -g pnpm@9\n```"} complete />
    </Page>
  );
}

function QuestionScene({ floating }: { floating: boolean }) {
  const queue = new QuestionQueue();
  void queue.ask(
    [
      { question: "Which database should the prototype use?", multiSelect: false, options: [
        { label: "SQLite", description: "One file next to the app; nothing to run." },
        { label: "PostgreSQL", description: "A server; closer to production." },
        { label: "DuckDB", description: "Column store for the analytics part." },
      ] },
      { question: "Which checks should run on every commit?", multiSelect: true, options: [{ label: "Type check" }, { label: "Unit tests" }, { label: "Lint" }] },
    ],
    null, "chat-1", "t1",
  );
  return floating ? (
    <>
      <Backdrop />
      <FloatingQuestionHost queue={queue} openConversation={noop} />
    </>
  ) : (
    <Page>
      <MarkdownBody text="Before I scaffold the project I need two decisions from you." complete />
      <div className="mt-4">
        <InlineQuestion queue={queue} sessionId="chat-1" />
      </div>
    </Page>
  );
}

function Scene() {
  switch (params.get("scene")) {
    case "endcards":
      return <EndCardsScene />;
    case "shell":
      return (<><Backdrop /><ShellApprovalCard request={SHELL} onApprove={noop} onReject={noop} /></>);
    case "shell-critical":
      return (<><Backdrop /><ShellApprovalCard request={CRITICAL} onApprove={noop} onReject={noop} /></>);
    case "action":
      return (<><Backdrop /><ActionApprovalCard request={ACTION} onApprove={noop} onReject={noop} /></>);
    case "plan":
      return (<><Backdrop /><ActionApprovalCard request={PLAN} onApprove={noop} onReject={noop} /></>);
    case "question":
      return <QuestionScene floating={false} />;
    case "question-floating":
      return <QuestionScene floating />;
    default:
      return <BodyScene />;
  }
}

// Tokens of a few lines as JSON, to compare the real engine's highlighting with the test runner's.
if (params.get("scene") === "tokens") {
  void import("../../src/message/highlight").then(async ({ highlightCode }) => {
    const out: unknown[] = [];
    for (const code of ['console.log(1); // "1587.00"', "a(); // note", "// c\nexport function f() {}"]) {
      const lines = await highlightCode(code, params.get("lang") ?? "ts");
      out.push(lines?.map((l) => l.map((t) => [t.content, t.style.color])));
    }
    document.title = "done";
    (window as unknown as { __tokens: unknown }).__tokens = out;
  });
}

void initI18n().then(() => {
  createRoot(document.getElementById("root")!).render(<Scene />);
});
