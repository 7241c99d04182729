// @vitest-environment jsdom
// The conversation screen in the page on the real engine: a turn typed into the composer streams
// its tool card and answer and comes back after a restart; an escalated command shows the
// approval card; a question card answers the model; model markup shows as text; streaming
// re-renders only the running answer; long histories open in a window.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { act, type ComponentType } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import { conversation, message, run } from "../agent/repo/test_fixtures";
import { startFakeModel, type FakeModel } from "../test_support/fake_model";
import { HAVE_VEKCTL, makeOutsideDir, removeHome } from "../test_support/vekctl";
import { ConversationScreen } from "./conversation_screen";
import { openScreenRig, type ScreenRig } from "./screen_rig";
import { PlainUserMessage, type MessageActionsProps, type MessageBodyProps } from "./slots";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let fake: FakeModel;
let work: string;
let outside: string;
let container: HTMLElement;
let root: Root | null = null;
const rigs: ScreenRig[] = [];

beforeAll(async () => {
  await initI18n();
  if (!HAVE_VEKCTL) return;
  fake = await startFakeModel();
  work = mkdtempSync(join(tmpdir(), "vek-screen-"));
  writeFileSync(join(work, "a.txt"), "alpha\n");
  writeFileSync(join(work, "b.txt"), "beta\n");
  outside = makeOutsideDir("screen-outside-");
});
afterAll(() => {
  if (!HAVE_VEKCTL) return;
  fake.stop();
  removeHome(work);
  rmSync(outside, { recursive: true, force: true });
});
beforeEach(async () => {
  container = document.createElement("div");
  document.body.appendChild(container);
  if (HAVE_VEKCTL) await fake.reset();
});
afterEach(async () => {
  unmount();
  container.remove();
  for (const rig of rigs.splice(0)) {
    await rig.stop();
    if (rig.runner) removeHome(rig.runner.home);
  }
});

function unmount(): void {
  if (!root) return;
  const r = root;
  act(() => r.unmount());
  root = null;
}

async function open(options: Parameters<typeof openScreenRig>[0] = {}): Promise<ScreenRig> {
  const rig = await openScreenRig({ modelBase: fake?.base, workspaceRoot: work, ...options });
  rigs.push(rig);
  return rig;
}

function mount(rig: ScreenRig, id: string, slots?: { UserMessage?: ComponentType<MessageBodyProps>; MessageActions?: ComponentType<MessageActionsProps> }): void {
  root = createRoot(container);
  const r = root;
  act(() => r.render(<ConversationScreen conversationId={id} services={rig.services} approvals={rig.approvals} slots={slots} />));
}

async function until(what: () => boolean, ms = 15_000): Promise<void> {
  const end = Date.now() + ms;
  while (!what()) {
    if (Date.now() > end) throw new Error(`timed out waiting; page: ${container.textContent?.slice(0, 400)}`);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
  }
}

const $ = (selector: string) => container.querySelector<HTMLElement>(selector);
const $$ = (selector: string) => [...container.querySelectorAll<HTMLElement>(selector)];

function type(text: string): void {
  const area = $("textarea") as HTMLTextAreaElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  act(() => {
    setter.call(area, text);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function click(el: HTMLElement | null | undefined): void {
  if (!el) throw new Error("nothing to click");
  act(() => el.dispatchEvent(new MouseEvent("click", { bubbles: true })));
}

function button(text: string): HTMLElement | undefined {
  return $$("button").find((b) => b.textContent?.trim() === text);
}

function sendText(text: string): void {
  type(text);
  click(button("Send"));
}

// The last answer is shown finished and the store no longer counts the turn as running.
const turnDone = () => {
  const turns = $$('[data-testid="assistant-turn"]');
  return turns.at(-1)?.dataset.status === "done" && rigs.every((r) => r.chat.runningTurnCount() === 0 && Object.keys(r.chat.state.get().busy).length === 0);
};

describe.skipIf(!HAVE_VEKCTL)("a conversation on the real engine", () => {
  it("streams the list_dir card and the answer, and shows the same after a restart", async () => {
    const rig = await open();
    mount(rig, "c-list");
    await until(() => $("textarea") !== null);
    await fake.script({ calls: [{ name: "list_dir", arguments: JSON.stringify({ path: "." }), id: "call_1" }] }, { text: "There are two files: a.txt and b.txt." });
    sendText("list the files");
    await until(turnDone);

    expect($('[data-testid="user-message"]')?.textContent).toContain("list the files");
    const card = $('[data-testid="tool-card"]')!;
    expect(card.dataset).toMatchObject({ tool: "list_dir", status: "done" });
    expect(card.textContent).toContain("List directory");
    expect(card.textContent).toContain("Workspace root");
    expect($('[data-testid="plain-body"]')?.textContent).toBe("There are two files: a.txt and b.txt.");
    expect($('[data-testid="turn-headline"]')?.textContent).toBe("Research complete · 1 tool call");
    expect($('[data-testid="status-line"]')?.textContent).toContain("fake-openai");
    // The card folds open on a click and shows what the tool found.
    click(card.querySelector("button"));
    expect(card.querySelector('[data-testid="tool-card-body"]')?.textContent).toMatch(/a\.txt[\s\S]*b\.txt/);

    await rig.service.writesSettled("c-list");
    const home = rig.runner!.home;
    unmount();
    await rig.stop();
    rigs.splice(rigs.indexOf(rig), 1);

    const again = await open({ home });
    mount(again, "c-list");
    await until(() => $('[data-testid="assistant-turn"]') !== null);
    expect($('[data-testid="user-message"]')?.textContent).toContain("list the files");
    expect($('[data-testid="tool-card"]')?.dataset).toMatchObject({ tool: "list_dir", status: "done" });
    expect($('[data-testid="plain-body"]')?.textContent).toBe("There are two files: a.txt and b.txt.");
    removeHome(home);
  });

  it.each([
    ["Approve", "done", true],
    ["Reject", "failed", false],
  ])("an escalated command shows the approval card; %s", async (choice, status, written) => {
    const rig = await open();
    mount(rig, `c-${choice}`);
    const target = join(outside, `out-${choice}.txt`);
    const command = `printf hi > ${target}`;
    await fake.script({ calls: [{ name: "run_shell", arguments: JSON.stringify({ command }), id: "sh1" }] }, { text: "Finished." });
    sendText("write outside");
    await until(() => $('[data-testid="approval-card"]') !== null);
    expect($('[data-testid="approval-card"]')?.textContent).toContain(command);
    await until(() => $('[data-testid="turn-headline"]')?.textContent === "Running a shell command…");
    click(button(choice));
    await until(turnDone);
    expect($('[data-testid="approval-card"]')).toBeNull();
    expect($('[data-testid="tool-card"]')?.dataset).toMatchObject({ tool: "run_shell", status });
    expect(existsSync(target)).toBe(written);
    if (written) expect(readFileSync(target, "utf8")).toBe("hi");
  });

  it("a question card answers the model", async () => {
    const rig = await open();
    mount(rig, "c-question");
    const questions = [{ question: "Which file?", options: [{ label: "a.txt" }, { label: "b.txt" }] }];
    await fake.script({ calls: [{ name: "ask_user_question", arguments: JSON.stringify({ questions }), id: "q1" }] }, { text: "You picked b.txt." });
    sendText("read one");
    await until(() => $('[data-testid="question-card"]') !== null);
    await until(() => $('[data-testid="turn-headline"]')?.textContent === "Waiting for your answer…");
    click(button("b.txt"));
    click(button("Answer"));
    await until(turnDone);
    expect($('[data-testid="question-card"]')).toBeNull();
    const requests = await fake.requests();
    expect(JSON.stringify(requests[requests.length - 1]!.body)).toContain("b.txt");
    expect($('[data-testid="plain-body"]')?.textContent).toBe("You picked b.txt.");
  });

  it("shows markup in the model's answer as text", async () => {
    const rig = await open();
    mount(rig, "c-markup");
    const evil = `<script>window.__pwned = 1</script> <img src=x onerror="window.__pwned=2"> **bold**`;
    await fake.script({ text: evil });
    sendText("say something odd");
    await until(turnDone);
    expect($('[data-testid="plain-body"]')?.textContent).toBe(evil);
    expect($$("script, img")).toEqual([]);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("re-renders only the running answer while it streams", async () => {
    const rig = await open();
    // Renders of the first question while the second answer streams.
    let renders = 0;
    function CountingUser(props: MessageBodyProps) {
      const list = rig.chat.messages("c-stream");
      if (props.message.key === list[0]?.key && list[3]?.status === "streaming") renders++;
      return <PlainUserMessage {...props} />;
    }
    mount(rig, "c-stream", { UserMessage: CountingUser });
    await fake.script({ text: "first" });
    sendText("one");
    await until(turnDone);
    const long = Array.from({ length: 600 }, (_, i) => `word${i * 7919 % 1000}`).join(" ");
    await fake.script({ text: long, chunkBytes: 24 });
    const lengths = new Set<number>();
    sendText("two");
    await until(() => {
      const body = $$('[data-testid="assistant-turn"]')[1]?.querySelector('[data-testid="plain-body"]');
      if (body) lengths.add(body.textContent!.length);
      return $$('[data-testid="assistant-turn"]').length === 2 && turnDone();
    });
    expect(lengths.size).toBeGreaterThan(1);
    expect([...lengths].at(-1)).toBe(long.length);
    expect(renders).toBe(0);
  });

  it("compacts the conversation first when the context is nearly full", async () => {
    const rig = await open({ contextLimit: 100 });
    mount(rig, "c-compact");
    // A first answer long enough to be worth a summary, without repeats.
    const long = Array.from({ length: 3000 }, (_, i) => `${(i * 7919) % 10007}`).join(" ");
    await fake.script({ text: long, usage: { input: 99, output: 1 } });
    sendText("first");
    await until(turnDone);
    await fake.reset();
    await fake.script({ text: "<summary>The user said first; the answer was numbers.</summary>" }, { text: "after" });
    sendText("second");
    await until(() => $$('[data-testid="assistant-turn"]').length === 2 && turnDone() && $('[data-compaction="done"]') !== null);
    // The command is not shown as a message; the compaction is one row between the turns.
    const users = $$('[data-testid="user-message"]').map((m) => m.textContent);
    expect(users).toEqual(["first", "second"]);
    const requests = await fake.requests();
    expect(JSON.stringify(requests[0]!.body)).toContain("CRITICAL: Respond with TEXT ONLY");
    expect(JSON.stringify(requests[1]!.body)).toContain("<conversation_summary>");
    expect(JSON.stringify(requests[1]!.body)).not.toContain(long.slice(0, 200));
  });
});

describe("history windows and reopened turns", () => {
  it("opens 500 messages with the last 30, fills to 120 and offers the earlier ones", async () => {
    const rig = await open({ memory: true });
    await rig.repository.putConversation(conversation("long"));
    for (let i = 0; i < 500; i++) await rig.repository.putMessage(message("long", i));
    // Idle moments come when the test says so.
    const idle: Array<() => void> = [];
    const g = globalThis as { requestIdleCallback?: unknown; cancelIdleCallback?: unknown };
    g.requestIdleCallback = (cb: () => void) => idle.push(cb);
    g.cancelIdleCallback = () => {};
    try {
      mount(rig, "long");
      const earlier = () => Number(/^(\d+)/.exec($('[data-testid="earlier-row"]')?.textContent ?? "")?.[1]);
      await until(() => earlier() > 0);
      // 400 of 500 loaded; 100 stay in the database until asked for.
      const counts = [earlier()];
      while (idle.length > 0) {
        act(() => idle.shift()!());
        counts.push(earlier());
      }
      expect(counts).toEqual([470, 446, 422, 398, 380]);
    } finally {
      delete g.requestIdleCallback;
      delete g.cancelIdleCallback;
    }
    click(button("View"));
    expect($('[data-testid="earlier-row"]')?.textContent).toContain("320 earlier messages");
  });

  it("marks a call still running in a reopened conversation as unfinished", async () => {
    const rig = await open({
      memory: true,
      seed: async (repo) => {
        await repo.putConversation(conversation("crashed", { lastRunStatus: "running" }));
        await repo.putMessage(message("crashed", 0, { content: "run it" }));
        const answer = message("crashed", 1, {
          content: '<tool_use id="s1" name="run_shell" arg="sleep 100" />\n\n',
          status: "streaming",
          process: { mode: "agent", agentStatus: "running", agentTools: [{ id: "s1", name: "run_shell", args: { command: "sleep 100" }, status: "running", startedAt: 1 }] },
        });
        await repo.putMessage(answer);
        await repo.putRun(run("crashed", answer.id));
      },
    });
    mount(rig, "crashed");
    await until(() => $('[data-testid="tool-card"]') !== null);
    expect($('[data-testid="tool-card"]')?.textContent).toContain("Unfinished");
    expect($('[data-testid="tool-card"]')?.textContent).toContain("sleep 100");
    expect($('[data-testid="tool-card"]')?.dataset.status).toBe("running");
    expect($('[data-testid="turn-headline"]')?.textContent).toBe("Research interrupted");
  });
});

describe("message actions", () => {
  // Actions as the message area offers them: plain buttons named by the message.
  function Actions({ message, actions }: MessageActionsProps) {
    if (message.role !== "user") return null;
    return (
      <>
        <button type="button" onClick={() => actions.rewind(message.key)}>{`rewind ${message.content}`}</button>
        <button type="button" onClick={() => actions.quote(message.content)}>{`quote ${message.content}`}</button>
        <button type="button" onClick={() => actions.editAndAsk(message.key)}>{`edit ${message.content}`}</button>
      </>
    );
  }
  const seed = async (repo: Parameters<NonNullable<Parameters<typeof openScreenRig>[0]["seed"]>>[0]) => {
    await repo.putConversation(conversation("acts"));
    for (const [i, content] of ["first question", "first answer", "second question\nwith two lines", "second answer"].entries()) await repo.putMessage(message("acts", i, { content }));
  };
  const area = () => $("textarea") as HTMLTextAreaElement;

  it("rewinds after confirmation: the messages go and the question returns to the composer", async () => {
    const rig = await open({ memory: true, seed });
    mount(rig, "acts", { MessageActions: Actions });
    await until(() => button("rewind second question\nwith two lines") !== undefined);
    click(button("rewind second question\nwith two lines"));
    const dialog = document.querySelector<HTMLElement>('[data-testid="rewind-dialog"]')!;
    expect(dialog.textContent).toContain("Rewind to before this message was sent?");
    expect(dialog.textContent).toContain("second question");
    expect(dialog.textContent).toContain("This withdraws 2 messages from the conversation.");
    // Cancelling keeps everything.
    click([...dialog.querySelectorAll("button")].find((b) => b.textContent === "Cancel") as HTMLElement);
    expect(rig.chat.messages("acts")).toHaveLength(4);
    click(button("rewind second question\nwith two lines"));
    click([...document.querySelectorAll<HTMLElement>('[data-testid="rewind-dialog"] button')].find((b) => b.textContent === "Rewind"));
    await until(() => area().value === "second question\nwith two lines");
    expect(rig.chat.messages("acts").map((m) => m.content)).toEqual(["first question", "first answer"]);
    expect(container.textContent).toContain("Removed 2 messages");
    expect((await rig.service.load("acts"))?.messages.map((m) => m.content)).toEqual(["first question", "first answer"]);
  });

  it("quotes into the composer after what is typed, and edit puts the question back", async () => {
    const rig = await open({ memory: true, seed });
    mount(rig, "acts", { MessageActions: Actions });
    await until(() => button("quote first question") !== undefined);
    type("About this: ");
    click(button("quote second question\nwith two lines"));
    expect(area().value).toBe("About this: > second question\n> with two lines\n\n");
    click(button("edit first question"));
    expect(area().value).toBe("first question");
    expect(rig.chat.messages("acts")).toHaveLength(4);
  });
});
