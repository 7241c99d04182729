// @vitest-environment jsdom
// The session sidebar over the real conversation service (in-memory repository): rows in time
// groups with the open one marked, opening and new chat, search, the filter menu, rename with
// an empty name refused, and delete refused while the conversation runs.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { MemoryConversationRepository } from "../agent/repo/memory_repository";
import { ConversationService } from "../agent/repo/service";
import type { ConversationRow } from "../agent/repo/types";
import { initI18n } from "../i18n";
import { runningTurns, setTurnRunning } from "../stores/turns";
import { toaster } from "../util/toasts";
import { SessionSidebar } from "./session_sidebar";
import type { SidebarWorkspaces } from "./workspace_names";
import type { WorkspaceOrder } from "./session_list";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const NOW = new Date(2026, 5, 10, 15, 0).getTime();
const DAY = 24 * 60 * 60_000;

function row(id: string, title: string, o: Partial<ConversationRow> = {}): ConversationRow {
  return { id, title, favorite: false, status: "active", lastRunStatus: "done", localRuntime: true, schemaVersion: 1, createdAt: NOW, updatedAt: NOW, tagIds: [], ...o };
}

let container: HTMLElement;
let dom: Root;
let service: ConversationService;
let opened: string[];
let newChats: number;

beforeAll(async () => {
  await initI18n();
});

beforeEach(async () => {
  const repo = new MemoryConversationRepository();
  await repo.init();
  for (const r of [
    row("c-today", "Today's work"), row("c-old", "Old notes", { updatedAt: NOW - 20 * DAY }), row("c-fav", "Favourite one", { favorite: true, updatedAt: NOW - DAY }),
    row("c-arch", "Archived thing", { status: "archived" }),
  ]) await repo.putConversation(r);
  await repo.putMessage({ id: "m1", conversationId: "c-old", role: "user", content: "find the pelican", sequence: 1, createdAt: NOW } as never);
  service = new ConversationService({ repository: repo, now: () => NOW });
  await service.init();
  opened = [];
  newChats = 0;
  container = document.createElement("div");
  document.body.append(container);
  dom = createRoot(container);
  await act(async () => dom.render(
    <SessionSidebar index={service} selectedId="c-fav" onOpen={(id) => opened.push(id)} onNewChat={() => newChats++} now={() => NOW} />,
  ));
});

afterEach(() => {
  act(() => dom.unmount());
  container.remove();
  runningTurns.set({ running: [] });
  document.body.innerHTML = "";
});

// Workspaces kept in memory in the given order; moves and the chosen order are recorded.
function sidebarWorkspaces(names: Record<string, string>, order: WorkspaceOrder = "recent"): SidebarWorkspaces & { moves: string[] } {
  const moves: string[] = [];
  const live = Object.entries(names).map(([id, name]) => ({ id, name }));
  return {
    names, live, order, moves, setOrder: (o) => void moves.push(`order ${o}`), move: async (id, d, shown) => void moves.push(`${id} ${d} [${shown.join(",")}]`),
    moveConversation: (id, workspaceId) => service.setWorkspaceId(id, workspaceId),
  };
}

const $ = (sel: string) => document.querySelector<HTMLElement>(sel);
const titles = () => [...container.querySelectorAll("[data-session] button[title]")].map((b) => b.textContent);
const settle = () => act(() => new Promise((r) => setTimeout(r, 10)));
const key = (el: Element, k: string) => act(() => void el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
const typeInto = (input: HTMLInputElement, value: string) => act(() => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
});

async function rowMenu(id: string, item: string) {
  await key($(`[data-session="${id}"] [data-action=row-menu]`)!, "Enter");
  await act(async () => $(`[data-menu=${item}]`)!.click());
}

describe("session sidebar", () => {
  it("lists active conversations in time groups, newest first, and marks the open one", () => {
    const groups = [...container.querySelectorAll("[data-group]")].map((g) => g.getAttribute("data-group"));
    expect(groups).toEqual(["today", "yesterday", "earlier"]);
    expect(titles()).toEqual(["Today's work", "Favourite one", "Old notes"]);
    expect($("[aria-current=page]")?.getAttribute("data-session")).toBe("c-fav");
    expect($("[data-session=c-fav] [data-badge]")?.getAttribute("data-badge")).toBe("Favorite");
  });

  it("opens a conversation and starts a new one", async () => {
    await act(async () => $("[data-session=c-old] button")!.click());
    await act(async () => $("[data-action=new-chat]")!.click());
    expect(opened).toEqual(["c-old"]);
    expect(newChats).toBe(1);
  });

  it("arrow keys move between the rows", async () => {
    const first = $("[data-session=c-today] button")!;
    first.focus();
    const nav = container.querySelector("nav")!;
    const press = (k: string) => act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
    await press("ArrowDown");
    expect(document.activeElement?.closest("[data-session]")?.getAttribute("data-session")).toBe("c-fav");
    await press("ArrowDown");
    await press("ArrowDown");
    expect(document.activeElement?.closest("[data-session]")?.getAttribute("data-session")).toBe("c-old");
    await press("ArrowUp");
    expect(document.activeElement?.closest("[data-session]")?.getAttribute("data-session")).toBe("c-fav");
    expect(nav.contains(document.activeElement)).toBe(true);
  });

  it("searches titles at once and message text when the search answers", async () => {
    const input = container.querySelector<HTMLInputElement>("input[type=search]")!;
    expect(input.placeholder).toBe("Search sessions and messages…");
    await typeInto(input, "today");
    expect(titles()).toEqual(["Today's work"]);
    await typeInto(input, "pelican");
    await settle();
    expect(titles()).toEqual(["Old notes"]);
    await typeInto(input, "nothing like it");
    await settle();
    expect($("[data-sidebar-empty]")?.textContent).toBe("Nothing matches");
  });

  it("the filter menu shows the archived conversations", async () => {
    await key($("[data-action=filter]")!, "Enter");
    await act(async () => $("[data-filter=archived]")!.click());
    expect(titles()).toEqual(["Archived thing"]);
  });

  it("pins, and renames with an empty name refused", async () => {
    await rowMenu("c-old", "pin");
    await settle();
    expect(titles()[0]).toBe("Old notes");
    expect([...container.querySelectorAll("[data-group]")].map((g) => g.getAttribute("data-group"))[0]).toBe("pinned");

    await rowMenu("c-today", "rename");
    const field = $("[data-dialog=rename] input") as HTMLInputElement;
    await typeInto(field, "   ");
    await act(async () => field.form!.requestSubmit());
    expect($("[data-dialog=rename] [role=alert]")?.textContent).toBe("The name can't be empty");
    await typeInto(field, "Renamed");
    await act(async () => field.form!.requestSubmit());
    await settle();
    expect($("[data-dialog=rename]")).toBeNull();
    expect((await service.loadRow("c-today"))?.title).toBe("Renamed");
  });

  it("lists workspace conversations as a tree, five each with the rest behind Show more", async () => {
    for (let i = 0; i < 12; i++) await service.saveDraft(`w-${i}`, { title: `Task ${i}`, workspaceId: "ws-1" });
    act(() => dom.unmount());
    dom = createRoot(container);
    await act(async () => dom.render(
      <SessionSidebar index={service} selectedId={null} onOpen={() => {}} onNewChat={() => {}} workspaces={sidebarWorkspaces({ "ws-1": "app" })} now={() => NOW} />,
    ));
    const sections = () => [...container.querySelectorAll("[data-workspace]")].map((w) => [w.querySelector("h3")?.textContent, w.querySelectorAll("[data-session]").length]);
    // Workspaces in the order of their most recent conversation.
    expect(sections()).toEqual([["Unassigned", 3], ["app", 5]]);
    expect($("[data-workspace=ws-1] [data-action=show-more]")?.textContent).toBe("Show more (7)");
    await act(async () => $("[data-action=show-more]")!.click());
    expect(sections()).toEqual([["Unassigned", 3], ["app", 12]]);
  });

  it("refuses to delete a running conversation, deletes an idle one after confirming", async () => {
    act(() => setTurnRunning("c-today", true));
    expect($("[data-session=c-today] [data-badge=Running]")).not.toBeNull();
    await rowMenu("c-today", "delete");
    expect($("[data-dialog=delete]")).toBeNull();
    expect(toaster.store.get().toasts.at(-1)?.title).toBe("This session is still running in the background; open it and stop it first");

    await rowMenu("c-old", "delete");
    await act(async () => $("[data-confirm=delete]")!.click());
    await settle();
    expect(titles()).not.toContain("Old notes");
    expect(await service.loadRow("c-old")).toBeNull();
  });
});

describe("session tags", () => {
  const tagOf = (name: string) => service.tagsSnapshot().find((tag) => tag.name === name)!;
  const tagIdsOf = (id: string) => service.snapshot().find((r) => r.id === id)!.tagIds;

  async function openTags(id: string) {
    await key($(`[data-session="${id}"] [data-action=row-menu]`)!, "Enter");
    await key($("[data-menu=tags]")!, "ArrowRight");
    await settle();
  }

  it("a new tag named in a row's menu is created, cut to 20 characters, and put on the row", async () => {
    await openTags("c-today");
    const input = $("[data-new-tag]") as HTMLInputElement;
    await typeInto(input, "Quarterly finance review 2026");
    await key(input, "Enter");
    await settle();
    const tag = tagOf("Quarterly finance re");
    expect(tag).toBeDefined();
    expect(tag.color).toMatch(/^(brand|search|read|think|info|ok|warn)$/);
    expect(tagIdsOf("c-today")).toEqual([tag.id]);
    expect($("[data-session=c-today] [data-row-tags]")?.getAttribute("title")).toBe("Quarterly finance re");
  });

  it("toggles a tag from the row's menu and filters the list by tags", async () => {
    const work = await service.createTag("work", "ok");
    await service.setTags("c-old", [work.id], "add");
    await settle();
    await openTags("c-fav");
    await act(async () => $(`[data-tag="${work.id}"]`)!.click());
    await settle();
    expect(tagIdsOf("c-fav")).toEqual([work.id]);
    await act(async () => $(`[data-tag="${work.id}"]`)!.click());
    await settle();
    expect(tagIdsOf("c-fav")).toEqual([]);
    await key(document.activeElement ?? document.body, "Escape");
    await key($("[data-action=filter]")!, "Enter");
    await act(async () => $(`[data-tag-filter="${work.id}"]`)!.click());
    await settle();
    expect(titles()).toEqual(["Old notes"]);
  });

  it("renames, merges and deletes tags in the tag manager, keeping the conversations", async () => {
    const a = await service.createTag("alpha", "brand");
    const b = await service.createTag("beta", "warn");
    await service.setTags("c-old", [a.id], "add");
    await service.setTags("c-today", [a.id, b.id], "add");
    await settle();
    await key($("[data-action=filter]")!, "Enter");
    await act(async () => $("[data-menu=manage-tags]")!.click());
    await settle();
    const line = (id: string) => $(`[data-tag-line="${id}"]`)!;
    const rename = line(b.id).querySelector<HTMLInputElement>("[data-rename]")!;
    await act(async () => rename.focus());
    await typeInto(rename, "gamma");
    await act(async () => rename.blur());
    await settle();
    expect(tagOf("gamma").id).toBe(b.id);
    await act(async () => line(b.id).querySelector<HTMLElement>("[data-tone=think]")!.click());
    await settle();
    expect(tagOf("gamma").color).toBe("think");
    const merge = line(a.id).querySelector<HTMLSelectElement>("[data-merge]")!;
    await act(async () => {
      merge.value = b.id;
      merge.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
    expect(service.tagsSnapshot().map((tag) => tag.name)).toEqual(["gamma"]);
    expect(tagIdsOf("c-old")).toEqual([b.id]);
    expect(tagIdsOf("c-today")).toEqual([b.id]);
    expect(toaster.store.get().toasts.map((x) => x.title)).toContain("Merged “alpha” into “gamma”: 2 sessions moved");
    await act(async () => line(b.id).querySelector<HTMLElement>("[data-delete]")!.click());
    await settle();
    expect(service.tagsSnapshot()).toEqual([]);
    expect(tagIdsOf("c-today")).toEqual([]);
    expect(service.snapshot().map((r) => r.id)).toContain("c-today");
  });
});
