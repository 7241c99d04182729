// @vitest-environment jsdom
// What tool cards offer to open and how the screen's openers open it: the terminal and visual
// buttons only on the calls that have something to show, the body's links per tool kind (files
// without a viewer for binary ones, the fetched page, the saved copy, at most 30 conversations),
// each link reaching its opener, file links in answers, and nothing to open without openers.
import { act } from "react";
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import { AnswerBody } from "../screens/conversation/slots";
import { container, mountPerTest, root } from "../test_support/dom";
import { cardButtons, cardLinks, SESSION_REFS_MAX, type CardLink } from "./card_links";
import { CardOpenersProvider, type CardOpeners } from "./card_openers";
import type { ToolCall } from "./segments";
import { ToolCard } from "./tool_card";

beforeAll(async () => {
  await initI18n();
});
mountPerTest();

function call(name: string, fields: Partial<ToolCall> = {}): ToolCall {
  return { id: `c-${name}`, name, status: "done", args: {}, ...fields };
}

// Openers that write down what they were asked to open.
function recording(): { openers: CardOpeners; seen: Array<[string, ...unknown[]]> } {
  const seen: Array<[string, ...unknown[]]> = [];
  const note = (kind: string) => (...args: unknown[]) => void seen.push([kind, ...args.filter((a) => a !== undefined)]);
  return {
    seen,
    openers: {
      openTerminal: note("terminal"), openVisual: note("visual"), openTasks: note("tasks"), viewFile: note("view"),
      openPath: note("open"), revealPath: note("reveal"), openUrl: note("url"), openConversation: note("conversation"),
    },
  };
}

describe("head buttons", () => {
  it.each<[string, ToolCall, ReturnType<typeof cardButtons>]>([
    ["a command in a pseudo-terminal", call("run_shell", { meta: { terminalId: "shell-s-1", pty: true } }), [{ kind: "terminal", runId: "shell-s-1" }]],
    ["a command that went to the background", call("run_shell", { meta: { terminalId: null, backgroundRunId: "bg-7" } }), [{ kind: "terminal", runId: "bg-7" }]],
    ["a command run with pipes names no terminal", call("run_shell", { meta: { terminalId: null, pty: false, exitCode: 0 } }), []],
    ["a running command before its record names one", call("run_shell", { status: "running", args: { command: "make" } }), []],
    ["a background task", call("run_background", { meta: { taskId: "bg-1" } }), [{ kind: "terminal", runId: "bg-1" }]],
    ["a monitor", call("monitor", { meta: { taskId: "mon-1" } }), [{ kind: "terminal", runId: "mon-1" }]],
    ["reading a task's output names the task", call("task_output", { args: { task_id: "bg-2" } }), [{ kind: "terminal", runId: "bg-2" }]],
    ["typing into a task, even when it failed", call("task_input", { status: "failed", args: { task_id: "bg-3" } }), [{ kind: "terminal", runId: "bg-3" }]],
    ["an id with a control character is no id", call("task_output", { args: { task_id: "bg\n4" } }), []],
    ["a file tool never has a terminal", call("read_file", { meta: { taskId: "x" } }), []],
    ["a finished visual", call("visualize", { args: { title: "Report" } }), [{ kind: "visual" }]],
    ["a visual still drawing", call("visualize", { status: "running" }), []],
    ["a visual that failed", call("visualize", { status: "failed" }), []],
  ])("%s", (_name, c, expected) => {
    expect(cardButtons(c)).toEqual(expected);
  });

  it("shows the buttons in the card head and opens the terminal and the visual", async () => {
    const { openers, seen } = recording();
    await act(() =>
      root.render(
        <CardOpenersProvider openers={openers}>
          <ToolCard call={call("run_background", { args: { command: "npm run dev" }, meta: { taskId: "bg-9" } })} name="run_background" live={false} />
          <ToolCard call={call("visualize", { args: { title: "Plan" } })} name="visualize" live={false} />
          <ToolCard call={call("run_shell", { args: { command: "ls" }, meta: { exitCode: 0 } })} name="run_shell" live={false} />
        </CardOpenersProvider>,
      ),
    );
    const buttons = [...container.querySelectorAll<HTMLElement>("[data-card-button]")];
    expect(buttons.map((b) => [b.closest("[data-tool]")?.getAttribute("data-tool"), b.dataset.cardButton, b.textContent])).toEqual([
      ["run_background", "terminal", "Open in terminal"],
      ["visualize", "visual", "Open visual"],
    ]);
    await act(() => buttons.forEach((b) => b.click()));
    // The terminal opener gets the output the card kept (none yet here) for a run that is gone.
    expect(seen).toEqual([["terminal", "bg-9", ""], ["visual"]]);
    // A button does not fold the card open.
    expect(container.querySelector("[data-testid=tool-card-body]")).toBeNull();
  });

  it("without openers the cards offer nothing to open", async () => {
    await act(() => root.render(<ToolCard call={call("run_background", { meta: { taskId: "bg-9" } })} name="run_background" live={false} />));
    expect(container.querySelector("[data-card-button]")).toBeNull();
    await act(() => container.querySelector<HTMLElement>("[aria-expanded]")!.click());
    expect(container.querySelector("[data-testid=tool-card-body]")).not.toBeNull();
    expect(container.querySelector("[data-card-links]")).toBeNull();
  });
});

describe("body links", () => {
  const fileLinks = (path: string, preview: boolean | null): CardLink[] => [
    ...(preview === null ? [] : [{ kind: "view" as const, path, preview }]),
    { kind: "open", path },
    { kind: "reveal", path },
  ];
  it.each<[string, ToolCall, CardLink[]]>([
    ["a scheduled task created", call("scheduler", { args: { action: "create", prompt: "p" }, meta: { id: "job-1" } }), [{ kind: "tasks", taskId: "job-1" }]],
    ["the scheduled tasks listed", call("scheduler", { args: { action: "list" } }), [{ kind: "tasks" }]],
    ["a text file read: its absolute path, viewed", call("read_file", { args: { path: "src/a.ts" }, meta: { path: "src/a.ts", absPath: "/w/src/a.ts" } }), fileLinks("/w/src/a.ts", false)],
    ["a file written, relative as given", call("write_file", { args: { path: "notes.txt", content: "x" } }), fileLinks("notes.txt", false)],
    ["an image read is previewed", call("read_file", { args: { path: "shot.png" }, meta: { path: "/w/shot.png", kind: "image" } }), fileLinks("/w/shot.png", true)],
    ["a Markdown file is previewed", call("edit", { args: { path: "/w/README.md" } }), fileLinks("/w/README.md", true)],
    ["an exported PDF is previewed", call("export_pdf", { args: { path: "out/report.pdf" } }), fileLinks("out/report.pdf", true)],
    ["a binary file has no viewer, only open and reveal", call("open_path", { args: { path: "/w/dist.zip" } }), fileLinks("/w/dist.zip", null)],
    ["a file the tool read as binary has no viewer", call("read_file", { args: { path: "/w/data" }, meta: { kind: "binary" } }), fileLinks("/w/data", null)],
    ["a generated image, each of its files", call("generate_image", { meta: { paths: ["/w/images/a.png", "/w/images/b.png"] } }), [...fileLinks("/w/images/a.png", true), ...fileLinks("/w/images/b.png", true)]],
    ["a file that failed to read has nothing to open", call("read_file", { status: "failed", args: { path: "/w/missing.txt" } }), []],
    ["a file still being written has nothing yet", call("write_file", { status: "running", args: { path: "/w/a.txt" } }), []],
    ["a page read: its final address", call("open_url", { args: { url: "http://example.com/a" }, meta: { finalUrl: "https://www.example.com/a?b=1" } }),
      [{ kind: "page", url: "https://www.example.com/a?b=1", host: "www.example.com" }]],
    ["a page saved whole: the page and the saved copy", call("open_url", { args: { url: "https://docs.example.org/x" }, meta: { savedTo: "/home/u/.vek/pages/x.md" } }),
      [{ kind: "page", url: "https://docs.example.org/x", host: "docs.example.org" }, { kind: "saved", path: "/home/u/.vek/pages/x.md" }]],
    ["only http and https pages are links", call("open_url", { args: { url: "file:///etc/passwd" } }), []],
    ["a listing has no links", call("list_dir", { args: { path: "." } }), []],
  ])("%s", (_name, c, expected) => {
    expect(cardLinks(c)).toEqual(expected);
  });

  it("links at most 30 conversations, each once, by title or else id", () => {
    const refs = [{ id: "s-0", title: "Budget" }, "s-0", { sessionId: "s-1" }, "", 42, { id: "bad\u0007id" }, ...Array.from({ length: 40 }, (_, i) => `s-${i + 2}`)];
    const links = cardLinks(call("session_read", { meta: { sessionRefs: refs } }));
    expect(links).toHaveLength(SESSION_REFS_MAX);
    expect(links.slice(0, 3)).toEqual([
      { kind: "conversation", id: "s-0", title: "Budget" },
      { kind: "conversation", id: "s-1", title: "s-1" },
      { kind: "conversation", id: "s-2", title: "s-2" },
    ]);
    expect(links.at(-1)).toEqual({ kind: "conversation", id: "s-29", title: "s-29" });
  });

  it("each link in the opened card reaches its opener; the page is a link that only the opener follows", async () => {
    const { openers, seen } = recording();
    const cards: Array<[string, ToolCall]> = [
      ["read_file", call("read_file", { args: { path: "a.txt" }, meta: { absPath: "/w/a.txt" } })],
      ["open_path", call("open_path", { args: { path: "/w/app.tar.gz" } })],
      ["scheduler", call("scheduler", { args: { action: "pause", id: "job-2" } })],
      ["open_url", call("open_url", { args: { url: "https://example.com/p" }, meta: { savedTo: "/w/.pages/p.md" } })],
      ["session_read", call("session_read", { meta: { sessionRefs: [{ id: "s-9", title: "Earlier chat" }] } })],
    ];
    await act(() =>
      root.render(
        <CardOpenersProvider openers={openers}>
          {cards.map(([name, c]) => <ToolCard key={name} call={c} name={name} live={false} />)}
        </CardOpenersProvider>,
      ),
    );
    for (const head of container.querySelectorAll<HTMLElement>("[data-testid=tool-card] [aria-expanded=false]")) await act(() => head.click());
    const links = [...container.querySelectorAll<HTMLElement>("[data-card-link]")];
    expect(links.map((l) => [l.closest("[data-tool]")?.getAttribute("data-tool"), l.textContent])).toEqual([
      ["read_file", "View"], ["read_file", "Open"], ["read_file", "Reveal in file manager"],
      ["open_path", "Open"], ["open_path", "Reveal in file manager"],
      ["scheduler", "Scheduled tasks"],
      ["open_url", "Open example.com"], ["open_url", "View saved copy"],
      ["session_read", "Earlier chat"],
    ]);
    const page = links.find((l) => l.dataset.cardLink === "page")!;
    expect(page.tagName).toBe("A");
    expect(page.getAttribute("href")).toBe("https://example.com/p");
    const followed = links.map((l) => {
      const e = new MouseEvent("click", { bubbles: true, cancelable: true });
      act(() => void l.dispatchEvent(e));
      return e.defaultPrevented;
    });
    expect(followed[links.indexOf(page)]).toBe(true);
    expect(seen).toEqual([
      ["view", "/w/a.txt"], ["open", "/w/a.txt"], ["reveal", "/w/a.txt"],
      ["open", "/w/app.tar.gz"], ["reveal", "/w/app.tar.gz"],
      ["tasks", "job-2"],
      ["url", "https://example.com/p"], ["view", "/w/.pages/p.md"],
      ["conversation", "s-9"],
    ]);
    expect(container.querySelector("[data-card-sessions]")?.textContent).toBe("ConversationsEarlier chat");
  });
});

describe("file links in answers", () => {
  it("open the file beside the conversation; addresses stay links to the browser", async () => {
    const { openers, seen } = recording();
    const text = "Wrote [the notes](docs/notes.md:12) and [main](src/main.ts); see [the site](https://example.com).";
    const message = { key: "m1", role: "assistant", content: text } as never;
    await act(() =>
      root.render(
        <CardOpenersProvider openers={openers}>
          <AnswerBody conversationId="c1" message={message} text={text} streaming={false} />
        </CardOpenersProvider>,
      ),
    );
    for (let i = 0; i < 200 && !container.querySelector(".md-file-link"); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
    const files = [...container.querySelectorAll<HTMLElement>(".md-file-link")];
    expect(files.map((b) => b.textContent)).toEqual(["the notes", "main"]);
    await act(() => files.forEach((b) => b.click()));
    expect(seen).toEqual([["view", "docs/notes.md", 12], ["view", "src/main.ts"]]);
    expect(container.querySelector<HTMLAnchorElement>("a.md-link")?.href).toBe("https://example.com/");
  });
});
