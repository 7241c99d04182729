// @vitest-environment jsdom
// The composer in the real interface: typing and sending, drafts, the command menu and chosen
// entries, mid-turn sending, the reference picker and attachments (dropped paths reported by
// the host, pasted files uploaded through the real attachment commands).
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { composerDrafts } from "../agent/chat/drafts";
import { initI18n } from "../i18n";
import { createNativeAdapter, createWebAdapter, installPlatform } from "../platform/adapter";
import { deliverEvents } from "../platform/bridge";
import { settings } from "../stores/settings";
import { HAVE_VEKCTL, startVekctl, type Vekctl } from "../test_support/vekctl";
import { toaster } from "../util/toasts";
import { Composer, NO_SURROUNDINGS, type ComposerProps } from "./composer";
import { insertIntoComposer } from "./insert_channel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLElement;
let root: Root;
let draftCounter = 0;

beforeAll(async () => {
  await initI18n();
});

beforeEach(() => {
  installPlatform(createWebAdapter());
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  settings().setEnterToSend(true);
  settings().setMidTurnSend("interject");
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

function render(over: Partial<ComposerProps> = {}) {
  const calls = { send: [] as unknown[][], compact: [] as unknown[], stop: 0 };
  const props: ComposerProps = {
    ...NO_SURROUNDINGS,
    draftKey: `draft-${++draftCounter}`,
    onSend: (...args) => calls.send.push(args),
    onCompact: (i) => calls.compact.push(i),
    onStop: () => calls.stop++,
    streaming: false,
    ...over,
  };
  act(() => root.render(<Composer {...props} />));
  return { calls, props, rerender: (more: Partial<ComposerProps>) => act(() => root.render(<Composer {...props} {...more} />)) };
}

const textarea = () => container.querySelector("textarea")!;

function type(text: string) {
  const el = textarea();
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  act(() => {
    setter.call(el, text);
    el.setSelectionRange(text.length, text.length);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function key(k: string, init: KeyboardEventInit = {}) {
  act(() => {
    textarea().dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init }));
  });
}

// Waits until the check passes (native answers take their time on a loaded machine).
async function waitFor(check: () => boolean, ms = 5000) {
  const deadline = Date.now() + ms;
  while (!check() && Date.now() < deadline) await settle(20);
}

async function settle(ms = 0) {
  await act(async () => {
    await new Promise((r) => setTimeout(r, ms));
  });
}

describe("typing and sending", () => {
  it("sends on Enter, breaks lines on Shift+Enter, and clears", () => {
    const { calls } = render();
    type("hello");
    key("Enter", { shiftKey: true });
    expect(calls.send).toEqual([]);
    key("Enter");
    expect(calls.send).toEqual([["hello"]]);
    expect(textarea().value).toBe("");
  });

  it("with Enter-sends off, sends only on Ctrl+Enter", () => {
    settings().setEnterToSend(false);
    const { calls } = render();
    type("two\nlines");
    key("Enter");
    expect(calls.send).toEqual([]);
    key("Enter", { ctrlKey: true });
    expect(calls.send).toEqual([["two\nlines"]]);
  });

  it("does nothing while an input method composes", () => {
    const { calls } = render();
    type("ni");
    key("Enter", { keyCode: 229 });
    expect(calls.send).toEqual([]);
  });

  it("calls compact with its instructions in any case", () => {
    const { calls } = render();
    type("/COMPACT   focus on the API");
    key("Enter");
    expect(calls.compact).toEqual(["focus on the API"]);
    expect(calls.send).toEqual([]);
  });

  it("keeps a draft per key and shows it again", () => {
    const { props } = render();
    type("half a thought");
    expect(composerDrafts().get(props.draftKey)?.text).toBe("half a thought");
    act(() => root.render(<Composer {...props} draftKey="elsewhere" />));
    expect(textarea().value).toBe("");
    act(() => root.render(<Composer {...props} />));
    expect(textarea().value).toBe("half a thought");
  });

  it("shows a tile per referenced image (up to 8, folders and other files aside) and removing one drops its token", () => {
    const files = { listDir: async () => [], fileIndex: async () => [], readBytes: async () => new Uint8Array(), pickPaths: null };
    render({ files });
    type("a @/p/one.PNG b @/p/two.jpg @/p/notes.md @/p/one.PNG @/p/dir/ c");
    const tiles = () => [...container.querySelectorAll<HTMLButtonElement>("button[aria-label^='Remove ']")];
    expect(tiles().map((b) => b.getAttribute("aria-label"))).toEqual(["Remove one.PNG", "Remove two.jpg"]);
    act(() => tiles()[0].click());
    expect(textarea().value).toBe("a b @/p/two.jpg @/p/notes.md @/p/dir/ c");
  });

  it("appends what the insert channel sends after one blank", () => {
    render();
    type("see");
    act(() => insertIntoComposer("> quoted"));
    expect(textarea().value).toBe("see > quoted");
  });
});

describe("command menu and chosen entries", () => {
  const entries = [
    { id: "pdf-kit", title: "PDF kit", description: "Merge and split PDFs", fromProject: true },
    { id: "co-writer", title: "Co-writer", description: "" , manualOnly: true},
    { id: "github", title: "github", kind: "mcp" as const },
  ];

  it("ranks compact first for co, picks a playbook as a chip, and sends with its prefix", () => {
    const { calls } = render({ manualEntries: entries });
    type("/co");
    const options = [...container.querySelectorAll("[data-testid=command-menu] [role=option]")].map((o) => o.textContent);
    expect(options[0]).toContain("/compact");
    expect(options[1]).toContain("Co-writer");
    key("ArrowDown");
    key("Enter");
    expect(container.querySelector("[data-testid=entry-chip]")?.textContent).toContain("Co-writer");
    expect(textarea().value).toBe("");
    type("draft the intro");
    key("Enter");
    expect(calls.send).toEqual([['Use the "Co-writer" skill (skill id: co-writer) to:\ndraft the intro']]);
  });

  it("picks an MCP server as a server chip and sends with the server's request line", () => {
    const { calls } = render({ manualEntries: entries });
    type("/git");
    key("Enter");
    const chip = container.querySelector("[data-testid=entry-chip]");
    expect(chip?.textContent).toContain("github");
    expect(chip?.querySelector("[data-kind=mcp]")).not.toBeNull();
    type("list my open issues");
    key("Enter");
    expect(calls.send).toEqual([['Use the MCP server "github" to:\nlist my open issues']]);
  });

  it("Backspace at the start removes the chosen entry, not text", () => {
    render({ manualEntries: entries });
    type("/pdf");
    key("Enter");
    expect(container.querySelector("[data-testid=entry-chip]")).not.toBeNull();
    key("Backspace");
    expect(container.querySelector("[data-testid=entry-chip]")).toBeNull();
  });

  it("shows category tabs with more than one group and hides on Escape", () => {
    render({ manualEntries: entries });
    type("/");
    const tabs = [...container.querySelectorAll("[data-testid=command-menu] button")].map((b) => b.textContent);
    expect(tabs).toEqual(["All", "Commands", "Skills", "MCP"]);
    key("Escape");
    expect(container.querySelector("[data-testid=command-menu]")).toBeNull();
  });
});

describe("the add-content menu", () => {
  beforeAll(() => {
    (globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class {
      observe() {}
      unobserve() {}
      disconnect() {}
    };
  });

  function openPlus() {
    const trigger = container.querySelector<HTMLButtonElement>("button[aria-label='Add content']")!;
    act(() => {
      trigger.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0 }));
    });
    return [...document.querySelectorAll<HTMLElement>("[role=menuitem], [role=menuitemcheckbox]")];
  }

  it("types an at sign for a reference and switches automatic skills per user", () => {
    settings().setEnabledSkills(null);
    render({ autoSkills: [{ id: "web", title: "Web research" }, { id: "pdf", title: "PDF" }] });
    let items = openPlus();
    expect(items.map((i) => i.textContent)).toEqual(["Add attachment…", "Reference file", "Web research", "PDF", "Compact context"]);
    act(() => items[1].click());
    expect(textarea().value).toBe("@");
    items = openPlus();
    act(() => items[3].click());
    expect(settings().store.get().enabledSkills).toEqual(["web"]);
    expect(container.querySelector("button[aria-label='Add content']")?.textContent).toBe("1 off");
    settings().setEnabledSkills(null);
  });
});

describe("mid-turn sending", () => {
  it("Enter interjects by default, Tab queues, and Escape stops", () => {
    const { calls } = render({ streaming: true });
    key("Escape");
    expect(calls.stop).toBe(1);
    type("one more thing");
    expect(container.querySelector("[data-testid=mid-turn]")?.textContent).toContain("Interject");
    key("Enter");
    type("after that");
    key("Tab");
    expect(calls.send).toEqual([["one more thing"], ["after that", { mode: "queue" }]]);
  });
});

describe.skipIf(!HAVE_VEKCTL)("with the real native commands", () => {
  let native: Vekctl;
  let workspace: string;
  beforeAll(() => {
    native = startVekctl();
    workspace = mkdtempSync(join(tmpdir(), "vek-composer-ws-"));
    mkdirSync(join(workspace, "src", "components"), { recursive: true });
    writeFileSync(join(workspace, "src", "app.ts"), "export {};\n");
    writeFileSync(join(workspace, "src", "components", "button.tsx"), "export {};\n");
    writeFileSync(join(workspace, "README.md"), "# hi\n");
  });
  afterAll(async () => {
    await native.stop();
  });
  beforeEach(() => {
    installPlatform(createNativeAdapter(native.invoke));
  });

  it("browses a folder after @src/ and inserts the reference", async () => {
    const { calls } = render({ workspace: { path: workspace, roots: [workspace] } });
    type("look at @src/");
    const options = () => container.querySelectorAll("[data-testid=reference-picker] [role=option]");
    await waitFor(() => options().length === 3);
    const labels = [...container.querySelectorAll("[data-testid=reference-picker] [role=option]")].map((o) => o.textContent ?? "");
    expect(labels, JSON.stringify(labels)).toHaveLength(3);
    expect(labels[0]).toContain("Reference this folder");
    expect(labels[1]).toContain("components");
    expect(labels[2]).toContain("app.ts");
    key("ArrowDown");
    key("Enter");
    expect(textarea().value).toBe("look at @app.ts ");
    key("Enter");
    expect(calls.send).toEqual([[`look at @${workspace}/src/app.ts `]]);
  });

  it("searches the file index without a slash", async () => {
    render({ workspace: { path: workspace, roots: [workspace] } });
    type("@butt");
    await waitFor(() => !!container.querySelector("[data-testid=reference-picker] [role=option]"));
    const first = container.querySelector("[data-testid=reference-picker] [role=option]")?.textContent;
    expect(first).toContain("src/components/button.tsx");
  });

  it("shows the drop overlay while files are dragged over and attaches dropped paths", async () => {
    const { calls } = render();
    act(() => deliverEvents([{ event: "drag-drop", payload: { type: "over", position: { x: 5, y: 5 } } }]));
    expect(container.textContent).toContain("Release to add as attachment");
    act(() => deliverEvents([{ event: "drag-drop", payload: { type: "leave" } }]));
    expect(container.textContent).not.toContain("Release to add as attachment");
    const long = "/home/someone/projects/quarterly/report final.pdf";
    act(() => deliverEvents([{ event: "drag-drop", payload: { type: "drop", paths: ["/tmp/a.txt", long] } }]));
    await waitFor(() => textarea().value.includes("report"));
    expect(textarea().value).toBe('@/tmp/a.txt @"report final.pdf" ');
    key("Enter");
    expect(calls.send).toEqual([[`@/tmp/a.txt @"${long}" `]]);
  });

  it("uploads a pasted file and refuses a 40 MB one with the limit text", async () => {
    render();
    const paste = (files: unknown[]) =>
      act(() => {
        const ev = new Event("paste", { bubbles: true, cancelable: true });
        Object.defineProperty(ev, "clipboardData", { value: { files, getData: () => "" } });
        textarea().dispatchEvent(ev);
      });
    paste([new File([new Uint8Array([1, 2, 3, 4])], "notes for you.txt", { type: "text/plain" })]);
    await waitFor(() => textarea().value !== "");
    expect(textarea().value).toMatch(/^@notes-for-you-[0-9a-z]{4}\.txt $/);
    const huge = { name: "movie.mov", type: "video/quicktime", size: 40 * 1048576, arrayBuffer: vi.fn() };
    const before = toaster.store.get().toasts.length;
    paste([huge]);
    await waitFor(() => toaster.store.get().toasts.length > before);
    const toasts = toaster.store.get().toasts.slice(before).map((t) => t.title);
    expect(toasts).toEqual([
      "Attachment failed: The attachment is 40 MB, over the 32 MB limit. Drag the file in instead (dragging passes the path without copying bytes)",
    ]);
    expect(huge.arrayBuffer).not.toHaveBeenCalled();
  });
});
