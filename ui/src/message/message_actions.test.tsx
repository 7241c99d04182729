// @vitest-environment jsdom
// Which resume actions and end-of-run card a message gets, the footer of an answer, the
// actions of a question, compaction rows and the per-message boundary, in a real DOM.
import { act } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "../agent/chat/types";
import { initI18n } from "../i18n";
import { toaster } from "../util/toasts";
import { CompactionRow } from "./compaction_row";
import { EndOfRunCard } from "./end_cards";
import { AssistantContextMenu, AssistantFooter, assistantMenuEntries, markAnswerRated, saveAnswerImages, UserMessageActions, type MessageActions } from "./message_actions";
import { MessageBoundary } from "./message_boundary";
import { AssistantMessageFrame, UserMessageFrame } from "./message_frame";
import { resumeActionsOf, resumeFactsOf } from "./resume";
import { imageFileName, imagesOfAnswer, saveMessageImages, type SaveImagesDeps } from "./save_images";
import { container, mountPerTest, root } from "../test_support/dom";

mountPerTest();
beforeAll(async () => {
  await initI18n();
});
afterEach(() => {
  vi.restoreAllMocks();
});

const TOOL_TAIL = [{ role: "assistant" }, { role: "tool" }, { role: "tool" }, { role: "tool" }];
const done3 = [1, 2, 3].map((i) => ({ id: `t${i}`, name: "read_file", status: "done" }));

function answer(over: Partial<ChatMessage> = {}, process: Record<string, unknown> = {}): ChatMessage {
  return { key: "a1", role: "assistant", content: "Partial answer", status: "error", timestamp: 1_700_000_000_000, process: { mode: "agent", ...process }, ...over };
}

async function render(node: React.ReactNode): Promise<void> {
  await act(async () => root.render(node));
}

const buttons = () => [...container.querySelectorAll("button")].map((b) => b.textContent?.trim() ?? "");
const press = async (label: string) => {
  const b = [...container.querySelectorAll("button")].find((x) => x.textContent?.trim() === label || x.getAttribute("aria-label") === label);
  if (!b) throw new Error(`no button ${label}; have ${buttons().join(" | ")}`);
  await act(async () => b.click());
};

function recorder() {
  const calls: string[] = [];
  const actions: MessageActions = {
    retry: () => calls.push("retry"),
    continueRun: () => calls.push("continue"),
    compact: () => calls.push("compact"),
    wrapUp: () => calls.push("wrapUp"),
    remove: () => calls.push("remove"),
    quote: (text) => calls.push(`quote:${text}`),
    feedback: (_, kind) => calls.push(`feedback:${kind}`),
    edit: () => calls.push("edit"),
    rewind: () => calls.push("rewind"),
  };
  return { calls, actions };
}

async function card(message: ChatMessage, isLast = true, ready = true) {
  const r = recorder();
  await render(<EndOfRunCard message={message} facts={resumeFactsOf(message, isLast, ready)} actions={r.actions} />);
  return r;
}

describe("resume rules", () => {
  it.each([
    ["no checkpoint: continue restarts, nothing else", answer(), { retry: false, continue: true, continueRestarts: true, compact: false, wrapUp: false }],
    ["empty checkpoint", answer({}, { resume: { tail: [] } }), { retry: false, continue: true, continueRestarts: true, compact: false, wrapUp: false }],
    ["partial reasoning only", answer({}, { resume: { tail: [], partialReasoning: "thinking" } }), { retry: true, continue: true, continueRestarts: false, compact: false, wrapUp: false }],
    ["tool results", answer({}, { resume: { tail: TOOL_TAIL }, agentTools: done3 }), { retry: true, continue: true, continueRestarts: false, compact: true, wrapUp: true }],
    [
      "interrupted while a question waited",
      answer({ interrupted: true }, { resume: { tail: TOOL_TAIL }, agentTools: [{ id: "q", name: "ask_user_question", status: "running" }] }),
      { retry: false, continue: false, continueRestarts: false, compact: false, wrapUp: false },
    ],
  ])("%s", (_, message, expected) => {
    expect(resumeActionsOf(message, resumeFactsOf(message, true, true))).toEqual(expected);
  });

  it("offers nothing for a message that is not the last or a conversation that is busy", () => {
    const m = answer({}, { resume: { tail: TOOL_TAIL } });
    expect(resumeActionsOf(m, resumeFactsOf(m, false, true)).continue).toBe(false);
    expect(resumeActionsOf(m, resumeFactsOf(m, true, false)).retry).toBe(false);
  });
});

describe("end-of-run cards", () => {
  it("a failed last turn with no checkpoint content offers Continue that restarts the turn and no Wrap up", async () => {
    const { calls } = await card(answer({ error: { code: 500, message: "Upstream timed out", traceId: "trace-0123456789abcdefXYZ" } }));
    expect(container.querySelector("[data-end-card=error]")?.textContent).toContain("Upstream timed out");
    expect(container.textContent).toContain("This turn stopped before anything ran, so there is nothing to carry over; Continue starts the turn again.");
    expect(buttons()).not.toContain("Wrap up with what we have");
    expect(buttons()).not.toContain("Retry");
    await press("Continue");
    expect(calls).toEqual(["retry"]);
  });

  it("a turn stopped after three tool calls offers wrap up and compact", async () => {
    const { calls } = await card(answer({ status: "done", stopped: true }, { resume: { tail: TOOL_TAIL }, agentTools: done3 }));
    expect(container.textContent).toContain("Generation stopped");
    expect(buttons()).toEqual(expect.arrayContaining(["Continue", "Compact, then continue", "Wrap up with what we have", "Regenerate"]));
    await press("Wrap up with what we have");
    await press("Compact, then continue");
    await press("Continue");
    expect(calls).toEqual(["wrapUp", "compact", "continue"]);
  });

  it("an earlier failed message shows its error card without any button", async () => {
    await card(answer({ error: { code: 500, message: "Boom" } }, { resume: { tail: TOOL_TAIL } }), false);
    expect(container.querySelector("[data-end-card=error]")?.textContent).toContain("Boom");
    expect(buttons()).toEqual([]);
  });

  it("names the completed calls in the error hint and copies the trace id", async () => {
    const writes: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (s: string) => void writes.push(s) } });
    await card(answer({ error: { code: 502, message: "Bad gateway", traceId: "0123456789abcdefghijkl" } }, { resume: { tail: TOOL_TAIL }, agentTools: done3, roundNote: "attempt 3/3" }));
    expect(container.textContent).toContain("The results of 3 completed tool calls are kept.");
    expect(container.textContent).toContain("attempt 3/3");
    expect(buttons()).toEqual(["Continue", "Compact, then continue", "Wrap up with what we have", "Retry", "0123456789abcdefgh"]);
    const trace = container.querySelector<HTMLButtonElement>("[data-trace-id]")!;
    expect(trace.title).toBe("Click to copy the trace id");
    await act(async () => trace.click());
    expect(writes).toEqual(["0123456789abcdefghijkl"]);
  });

  it("a checkpoint without tool results: only continue and retry, with their hint", async () => {
    await card(answer({ error: { code: 500, message: "x" } }, { resume: { tail: [{ role: "assistant" }] } }));
    expect(container.textContent).toContain("Everything written before the interruption is kept. Continue = pick up from where it stopped; Retry = start the whole turn over.");
    expect(buttons()).toEqual(["Continue", "Retry"]);
  });

  it.each([
    [{ agentMaxSteps: 40, agentStep: 40 }, "All 40 tool-call steps are used up and there is no final answer yet. The results of the 3 completed calls are kept — keep investigating, or wrap up with what you have?"],
    [{ agentMaxSteps: 40, loopNote: "read_file returned the same result 4 times." }, "“Keep investigating” will most likely land on the same result"],
  ])("the step-limit card %#", async (process, text) => {
    const { calls } = await card(answer({ status: "done" }, { stepLimitReached: true, resume: { tail: TOOL_TAIL }, agentTools: done3, ...process }));
    expect(container.querySelector("[data-end-card=step-limit]")?.textContent).toContain(text);
    expect(buttons()).toEqual(["Keep investigating", "Compact context and continue", "Wrap up with what we have"]);
    expect(container.textContent).toContain("Compact = spend one call to summarize the results so far");
    await press("Keep investigating");
    expect(calls).toEqual(["continue"]);
  });

  it.each([
    [{ resume: { tail: TOOL_TAIL }, agentTools: done3 }, "The last run was interrupted. The content and 3 tool results from before it exited are kept — you can continue.", ["Continue", "Run again"]],
    [{ resume: { tail: [{ role: "assistant" }] } }, "The last run was interrupted. What it wrote before exiting is kept — you can continue from where it stopped.", ["Continue", "Run again"]],
    [
      { resume: { tail: TOOL_TAIL }, agentTools: [{ id: "q", name: "ask_user_question", status: "running" }] },
      "The last run was interrupted. The content and tool results generated before it exited were kept.",
      [],
    ],
  ])("the interrupted card %#", async (process, text, offered) => {
    await card(answer({ status: "done", interrupted: true }, process));
    expect(container.querySelector("[data-end-card=interrupted]")?.textContent).toContain(text);
    expect(buttons()).toEqual(offered);
  });

  it("shows nothing for a finished or streaming answer", async () => {
    await card(answer({ status: "done" }));
    expect(container.innerHTML).toBe("");
    await card(answer({ status: "streaming", stopped: true }));
    expect(container.innerHTML).toBe("");
  });
});

describe("answer footer and menus", () => {
  it("copies, quotes, takes feedback with its pressed words and regenerates the last answer", async () => {
    const writes: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (s: string) => void writes.push(s) } });
    const { calls, actions } = recorder();
    await render(<AssistantFooter message={answer({ status: "done" })} isLast actions={actions} usageChip={<span data-usage="">12 credits</span>} />);
    await press("Copy answer");
    await press("Quote");
    // A thumb asks for feedback; the answer shows as rated only once that feedback was sent.
    await press("Good answer");
    await press("Something's wrong with this answer");
    expect(container.querySelector("[data-action=good]")?.getAttribute("aria-pressed")).toBe("false");
    await act(async () => markAnswerRated("a1", "bad"));
    expect(container.querySelector("[data-action=bad]")?.getAttribute("aria-label")).toBe("You've given feedback on this answer");
    expect(container.querySelector("[data-action=good]")?.getAttribute("aria-label")).toBe("Good answer");
    await act(async () => markAnswerRated("a1", "good"));
    expect(container.querySelector("[data-action=good]")?.getAttribute("aria-label")).toBe("You marked this answer as good");
    await press("Regenerate");
    expect(writes).toEqual(["Partial answer"]);
    expect(calls).toEqual(["quote:Partial answer", "feedback:good", "feedback:bad", "retry"]);
    expect(container.querySelector("[data-usage]")).not.toBeNull();
    await render(<AssistantFooter message={answer({ status: "done" })} isLast={false} actions={actions} />);
    expect(container.querySelector("[data-action=regenerate]")).toBeNull();
    await render(<AssistantFooter message={answer({ status: "streaming" })} isLast actions={actions} />);
    expect(container.querySelector("[data-message-footer]")).toBeNull();
  });

  it.each([
    [{ selection: "abc", isLast: true, imageCount: 0, canRemove: true, canRetry: true }, ["Copy selected text", "Copy the whole answer", "Quote in composer", "Regenerate", "Delete this exchange"]],
    [{ selection: "", isLast: false, imageCount: 1, canRemove: true, canRetry: true }, ["Copy the whole answer", "Quote in composer", "Save image to workspace", "Delete this exchange"]],
    [{ selection: "", isLast: true, imageCount: 3, canRemove: false, canRetry: true }, ["Copy the whole answer", "Quote in composer", "Regenerate", "Save 3 images to workspace"]],
  ])("context menu entries %#", (opts, labels) => {
    expect(assistantMenuEntries(opts).map((e) => e.label)).toEqual(labels);
  });

  it("a right click offers the answer's entries, and the footer's menu deletes the exchange", async () => {
    const writes: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (s: string) => void writes.push(s) } });
    const { calls, actions } = recorder();
    const m = answer({ status: "done", content: "Two pictures ![a](https://i.test/a.png) ![b](https://i.test/b.png)" });
    await render(
      <AssistantContextMenu message={m} isLast actions={actions}>
        <p data-answer="">{m.content}</p>
      </AssistantContextMenu>,
    );
    await act(async () => void container.querySelector("[data-answer]")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })));
    const items = () => [...document.body.querySelectorAll("[role=menuitem]")];
    expect(items().map((i) => i.textContent)).toEqual(["Copy the whole answer", "Quote in composer", "Regenerate", "Save 2 images to workspace", "Delete this exchange"]);
    await act(async () => (items()[0] as HTMLElement).click());
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(writes).toEqual([m.content]);
    await render(<AssistantFooter message={m} isLast actions={actions} />);
    const more = container.querySelector<HTMLButtonElement>("[data-action=more]")!;
    await act(async () => {
      more.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, ctrlKey: false }));
    });
    expect(items().map((i) => i.textContent)).toEqual(["Save 2 images to workspace", "Delete this exchange"]);
    await act(async () => (items()[1] as HTMLElement).click());
    expect(calls).toEqual(["remove"]);
  });

  it("question actions: copy, edit, and rewind only when ready and idle", async () => {
    const { calls, actions } = recorder();
    const question: ChatMessage = { key: "u1", role: "user", content: "list the files", status: "done", timestamp: 1 };
    await render(<UserMessageActions message={question} ready running={false} actions={actions} />);
    expect([...container.querySelectorAll("button")].map((b) => b.getAttribute("aria-label"))).toEqual(["Copy the whole question", "Edit and ask again (keeps this turn)", "Rewind to here"]);
    await press("Rewind to here");
    await press("Edit and ask again (keeps this turn)");
    expect(calls).toEqual(["rewind", "edit"]);
    await render(<UserMessageActions message={question} ready running actions={actions} />);
    expect(container.querySelector("[data-action=rewind]")).toBeNull();
  });
});

describe("saving images", () => {
  const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0]);
  const b64 = btoa(String.fromCharCode(...PNG));

  function deps(written: string[]): SaveImagesDeps {
    return {
      fetchRemote: async () => PNG,
      readLocal: async () => Uint8Array.from([1, 2, 3]),
      writeBytes: async (path) => void written.push(path),
    };
  }

  it("names files by message time and position, with the detected extension", async () => {
    const written: string[] = [];
    const text = `![a](data:image/png;base64,${b64}) and ![b](https://i.test/b) and ![a](data:image/png;base64,${b64})`;
    expect(imagesOfAnswer(text)).toHaveLength(2);
    const result = await saveMessageImages(imagesOfAnswer(text), 1700, "/ws/", deps(written));
    expect(written).toEqual(["/ws/images/image-1700-1.png", "/ws/images/image-1700-2.png"]);
    expect(result).toEqual({ ok: true, count: 2, lastPath: "/ws/images/image-1700-2.png" });
    expect(imageFileName(5, 0, 1, "jpg")).toBe("image-5.jpg");
  });

  it("asks for a workspace first and reports an unreadable image as a failed save", async () => {
    const pushed: string[] = [];
    vi.spyOn(toaster, "push").mockImplementation((tone, title, o) => {
      pushed.push(`${tone}:${title}:${o?.description ?? ""}`);
      return 0;
    });
    const message = answer({ status: "done", content: "![x](/ws/a.bin)" });
    await saveAnswerImages(message, null, deps([]));
    await saveAnswerImages(message, "/ws", deps([]));
    expect(pushed).toEqual(["warn:Select a workspace first:", "danger:Save failed:Not a recognizable image (3 bytes)"]);
  });
});

describe("compaction rows and the message boundary", () => {
  it("shows a running compaction, a finished one with its summary, and nothing for a skipped one", async () => {
    await render(<CompactionRow message={answer({ status: "streaming" }, { compactProgress: 40, compactTrigger: "auto" })} />);
    expect(container.textContent).toBe("Context nearly full, compacting automatically…");
    await render(<CompactionRow message={answer({ status: "done" }, { compactBoundary: { summary: "**Summary** of work", covered: 12 } })} />);
    expect(container.textContent).toContain("Context compacted manually (12 earlier messages)");
    await press("View result");
    expect(container.textContent).toContain("After compaction the model reads this summary instead of the earlier conversation.");
    await render(<CompactionRow message={answer({ status: "done" }, { compactSkipped: true, compactBoundary: { covered: 1 } })} />);
    expect(container.innerHTML).toBe("");
  });

  it("a message that fails to render shows its raw text under its own boundary", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Broken(): never {
      throw new Error("bad tree");
    }
    await render(
      <div>
        <MessageBoundary role="assistant" raw={"raw **text**"}>
          <Broken />
        </MessageBoundary>
        <p data-next="">next message</p>
      </div>,
    );
    expect(container.querySelector("[data-boundary='message:assistant']")?.textContent).toBe("raw **text**");
    expect(container.querySelector("[data-next]")).not.toBeNull();
  });
});

describe("message frames", () => {
  it("an answer carries its turn, its end-of-run card and its footer; a failing turn shows its raw text", async () => {
    const { actions } = recorder();
    const failed = answer({ status: "error", error: { code: 500, message: "Boom" } });
    await render(
      <AssistantMessageFrame message={failed} isLast ready actions={actions}>
        <p data-turn="">rendered turn</p>
      </AssistantMessageFrame>,
    );
    const article = container.querySelector("article[data-role=assistant]")!;
    expect(article.querySelector("[data-turn]")).not.toBeNull();
    expect(article.querySelector("[data-end-card=error]")).not.toBeNull();
    expect(article.querySelector("[data-message-footer]")).not.toBeNull();
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Broken(): never {
      throw new Error("segment parse failed");
    }
    await render(
      <>
        <UserMessageFrame message={{ key: "u", role: "user", content: "hi", status: "done", timestamp: 1 }} ready running={false} actions={actions}>
          <p>hi</p>
        </UserMessageFrame>
        <AssistantMessageFrame message={answer({ status: "done", content: "raw *answer*" })} isLast ready actions={actions}>
          <Broken />
        </AssistantMessageFrame>
      </>,
    );
    expect(container.querySelector("[data-boundary='message:assistant']")?.textContent).toBe("raw *answer*");
    expect(container.querySelector("article[data-role=user] [data-user-actions]")).not.toBeNull();
  });
});
