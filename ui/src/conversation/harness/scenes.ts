// The messages of the screenshot scenes.
import type { ChatMessage } from "../../agent/chat/types";

const T0 = 1_760_000_000_000;

function tool(id: string, name: string, args: Record<string, unknown>, extra: Record<string, unknown> = {}) {
  return { id, name, args, status: "done", ms: 420, startedAt: T0, ...extra };
}

export function sceneMessages(scene: string): ChatMessage[] {
  const user: ChatMessage = { key: "u1", role: "user", content: "list the files and tell me what the build does", status: "done", timestamp: T0, sequence: 0 };
  const tools = [
    tool("c1", "list_dir", { path: "." }, { meta: { entries: ["Makefile", "README.md", "src/", "tests/"] } }),
    tool("c2", "read_file", { path: "Makefile" }),
    tool("c3", "read_file", { path: "README.md" }),
    tool("c4", "run_shell", { command: "cd /home/me/notes && make -n release" }, { meta: { stdout: "\u001b[32mcc -O2 -o build/notes src/main.c\u001b[0m\ncp build/notes dist/\n", exitCode: 0, durationMs: 180, cwd: "/home/me/notes", shell: "bash", phase: "done" } }),
    tool("c5", "todo_write", { todos: [] }, { meta: { todos: [{ id: "a", content: "Read the Makefile", status: "completed" }, { id: "b", content: "Explain the release target", status: "in_progress" }, { id: "c", content: "Suggest a cleanup", status: "pending" }] } }),
  ];
  const markers = tools.map((t) => `<tool_use id="${t.id}" name="${t.name}" />`);
  const done: ChatMessage = {
    key: "a1",
    role: "assistant",
    status: "done",
    timestamp: T0,
    sequence: 1,
    model: "gpt-vek-4",
    content: `<think>The user wants an overview. I will list the folder and read the Makefile.</think>\n\n${markers.slice(0, 3).join("\n\n")}\n\nThe folder holds a small C program.\n\n${markers[3]}\n\n${markers[4]}\n\nThe \`release\` target compiles \`src/main.c\` with optimisations into \`build/notes\` and copies it to \`dist/\`. Nothing else is built.`,
    process: { mode: "agent", agentTools: tools as never, agentStep: 4, agentMaxSteps: 500, modelRuns: [{ model: "gpt-vek-4", effort: "medium" }], thinkTimes: [3] },
  };
  if (scene === "done") return [user, done];
  const runningTools = [tools[0]!, tools[1]!, { ...tool("c6", "run_shell", { command: "make release", intent: "Build the release" }), status: "running", ms: undefined, startedAt: Date.now() - 7000 }];
  const running: ChatMessage = {
    key: "a2",
    role: "assistant",
    status: "streaming",
    timestamp: T0,
    sequence: 3,
    model: "gpt-vek-4",
    content: `${runningTools.map((t) => `<tool_use id="${t.id}" name="${t.name}" />`).join("\n\n")}\n\n`,
    process: { mode: "agent", agentTools: runningTools as never, agentStep: 2, agentMaxSteps: 500, modelRuns: [{ model: "gpt-vek-4", effort: "medium" }] },
  };
  const second: ChatMessage = { key: "u2", role: "user", content: "now build the release", status: "done", timestamp: T0, sequence: 2 };
  if (scene === "question") {
    const q = { ...tool("q1", "ask_user_question", { questions: [] }), status: "running", ms: undefined, startedAt: Date.now() - 4000 };
    return [user, done, second, { ...running, content: `${running.content}<tool_use id="q1" name="ask_user_question" />\n\n`, process: { ...running.process, agentTools: [...runningTools, q] as never } }];
  }
  return [user, done, second, running];
}

// The long conversation of the benchmark: `pairs` copies of one turn with ten read-only tool
// calls and a Markdown answer (table, code block, list, emphasis, a formula).
export const LONG_ANSWER = `Here is what the workspace holds.

| file | lines | note |
|------|------:|------|
| a.txt | 1 | plain text |
| b.txt | 1 | plain text |

Both files are short. To read them again:

\`\`\`sh
cat a.txt b.txt
\`\`\`

- the first file names itself
- the second file too, with **emphasis** and \`code\`

The sum over the files is $\\sum_i n_i = 2$ lines.`;

export function longMessages(pairs: number): ChatMessage[] {
  const out: ChatMessage[] = [];
  for (let k = 0; k < pairs; k++) {
    const at = T0 + k * 60_000;
    const calls = Array.from({ length: 10 }, (_, i) =>
      i % 2 === 0 ? tool(`c${k}-${i}`, "list_dir", { path: "." }, { meta: { entries: ["a.txt", "b.txt"] } }) : tool(`c${k}-${i}`, "read_file", { path: "a.txt" }),
    );
    out.push({ key: `u${k}`, role: "user", content: `list the files and read a.txt, ten times (${k + 1})`, status: "done", timestamp: at, sequence: 2 * k });
    out.push({
      key: `a${k}`,
      role: "assistant",
      status: "done",
      timestamp: at,
      sequence: 2 * k + 1,
      model: "gpt-vek-4",
      content: `${calls.map((c) => `<tool_use id="${c.id}" name="${c.name}" />`).join("\n\n")}\n\n${LONG_ANSWER}`,
      process: { mode: "agent", agentTools: calls as never, agentStep: 11, agentMaxSteps: 500, modelRuns: [{ model: "gpt-vek-4", effort: "medium" }] },
    });
  }
  return out;
}
