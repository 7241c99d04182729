// @vitest-environment jsdom
// The conversation header over the real conversation service (in-memory repository): the title,
// the workspace chip of a bound conversation (fixed, with its directories), of a new one (where
// it will go, switchable) and with no workspace at all (asks for one), and the menu's actions.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { MemoryConversationRepository } from "../agent/repo/memory_repository";
import { ConversationService } from "../agent/repo/service";
import type { ConversationRow } from "../agent/repo/types";
import type { Workspace, WorkspacesDocument } from "../agent/workspaces/types";
import { initI18n } from "../i18n";
import { router } from "../router/router";
import { ConversationHeader, type HeaderWorkspaces } from "./conversation_header";
import { closeSidePane, sidePane } from "./side_pane";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const NOW = new Date(2026, 5, 10, 15, 0).getTime();

function row(id: string, title: string, o: Partial<ConversationRow> = {}): ConversationRow {
  return { id, title, favorite: false, status: "active", lastRunStatus: "done", localRuntime: true, schemaVersion: 1, createdAt: NOW, updatedAt: NOW, tagIds: [], ...o };
}

const workspace = (id: string, name: string, paths: string[]): Workspace => ({ id, name, roots: paths.map((path) => ({ path, addedAt: 1 })), createdAt: 1, sortIndex: 0 }) as Workspace;

function workspacesOf(list: Workspace[], currentId: string) {
  let doc = { schemaVersion: 2, workspaces: list, currentId } as unknown as WorkspacesDocument;
  const listeners = new Set<(d: WorkspacesDocument) => void>();
  const seen = { chosen: [] as string[], requested: 0 };
  const store: HeaderWorkspaces = {
    load: async () => doc,
    subscribe: (l) => (listeners.add(l), () => listeners.delete(l)),
    setCurrentWorkspace: async (id) => {
      seen.chosen.push(id);
      doc = { ...doc, currentId: id };
      listeners.forEach((l) => l(doc));
    },
    requestWorkspace: () => void seen.requested++,
    moveConversation: (id, workspaceId) => service.setWorkspaceId(id, workspaceId),
  };
  return { store, seen };
}

let container: HTMLElement;
let dom: Root;
let service: ConversationService;

beforeAll(async () => {
  await initI18n();
});

beforeEach(async () => {
  const repo = new MemoryConversationRepository();
  await repo.init();
  await repo.putConversation(row("c-bound", "Quarterly report", { workspaceId: "ws-a" }));
  service = new ConversationService({ repository: repo, now: () => NOW });
  await service.init();
  container = document.createElement("div");
  document.body.append(container);
  dom = createRoot(container);
});

afterEach(() => {
  act(() => dom.unmount());
  document.body.innerHTML = "";
});

async function render(conversationId: string, store: HeaderWorkspaces) {
  await act(async () => dom.render(
    <ConversationHeader conversationId={conversationId} index={service} workspaces={store} messages={() => []} running={false} onLeave={() => {}} />,
  ));
}

const chip = () => document.querySelector<HTMLButtonElement>("[data-testid=workspace-chip]")!;

async function openMenu(button: HTMLElement) {
  await act(async () => {
    button.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, pointerType: "mouse" }));
  });
}

describe("conversation header", () => {
  it("shows a bound conversation's title and its fixed workspace with the directories", async () => {
    const { store } = workspacesOf([workspace("ws-a", "Finance", ["/home/me/fin", "/home/me/shared"]), workspace("ws-b", "Other", ["/o"])], "ws-b");
    await render("c-bound", store);
    expect(container.querySelector("[data-title]")!.textContent).toBe("Quarterly report");
    expect(chip().textContent).toBe("Finance");
    expect(chip().title).toContain("The binding is fixed and can't be changed.");
    expect(chip().title).toContain("/home/me/fin\n/home/me/shared");
    await openMenu(chip());
    expect(document.body.textContent).toContain("This session's workspace");
    expect(document.querySelectorAll("[data-workspace]")).toHaveLength(0);
  });

  it("lets a new conversation pick where it goes, and offers no conversation menu yet", async () => {
    const { store, seen } = workspacesOf([workspace("ws-a", "Finance", ["/f"]), workspace("ws-b", "Photos", ["/p", "/q"])], "ws-a");
    await render("c-new", store);
    expect(container.querySelector("[data-title]")!.textContent).toBe("New conversation");
    expect(chip().textContent).toBe("Finance");
    expect(chip().title).toContain("This new conversation will be created in this workspace.");
    expect(container.querySelector("[data-action=conversation-menu]")).toBeNull();
    await openMenu(chip());
    expect(document.body.textContent).toContain("New conversations go to");
    expect(document.querySelector("[data-workspace=ws-b]")!.textContent).toContain("2 directories");
    await act(async () => (document.querySelector("[data-workspace=ws-b]") as HTMLElement).click());
    expect(seen.chosen).toEqual(["ws-b"]);
    expect(chip().textContent).toBe("Photos");
  });

  it("asks for a first workspace when there is none", async () => {
    const { store, seen } = workspacesOf([], "");
    await render("c-new", store);
    expect(chip().textContent).toBe("Select workspace");
    expect(chip().title).toBe("No workspace yet — local tools need a directory on disk. Click to create one");
    await act(async () => chip().click());
    expect(seen.requested).toBe(1);
  });

  it("pins and renames the conversation from its menu", async () => {
    const { store } = workspacesOf([workspace("ws-a", "Finance", ["/f"])], "ws-a");
    await render("c-bound", store);
    await openMenu(container.querySelector<HTMLElement>("[data-action=conversation-menu]")!);
    for (const item of ["pin", "favorite", "rename", "archive", "export-md", "export-json", "delete"]) {
      expect(document.querySelector(`[data-menu=${item}]`), item).not.toBeNull();
    }
    await act(async () => (document.querySelector("[data-menu=pin]") as HTMLElement).click());
    await act(async () => {});
    expect(service.snapshot().find((r) => r.id === "c-bound")!.pinnedAt).toBeDefined();
  });

  it("opens the side pane's tabs from its menu: beside the conversation, or as a page in the compact layout", async () => {
    const { store } = workspacesOf([workspace("ws-a", "Finance", ["/f"])], "ws-a");
    router().navigate("/chat/c-bound");
    await render("c-bound", store);
    await openMenu(container.querySelector<HTMLElement>("[data-action=conversation-menu]")!);
    await act(async () => (document.querySelector("[data-menu=pane-workspace]") as HTMLElement).click());
    expect(sidePane.get()).toMatchObject({ open: true, tab: "workspace" });
    closeSidePane();
    const back: string[] = [];
    await act(async () => dom.render(
      <ConversationHeader conversationId="c-bound" index={service} workspaces={store} messages={() => []} running={false} onLeave={() => {}}
        compact onBack={() => back.push("back")} />,
    ));
    await act(async () => container.querySelector<HTMLElement>("[data-action=conversation-back]")!.click());
    expect(back).toEqual(["back"]);
    await openMenu(container.querySelector<HTMLElement>("[data-action=conversation-menu]")!);
    await act(async () => (document.querySelector("[data-menu=pane-files]") as HTMLElement).click());
    expect(router().store.get().location).toEqual({ path: "/chat/c-bound", search: { panel: "fileview" } });
    expect(sidePane.get().open).toBe(false);
  });
});
