// @vitest-environment jsdom
// The settings page in a DOM: the directory lists the device's sections with their marks,
// the `tab` parameter opens one, a click on the directory changes the address and the open
// section, and a phone shows the grouped directory until a section is chosen.
import { act } from "react";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { router } from "../../router/router";
import { railBadges } from "../../stores/rail_badges";
import { useStore } from "../../stores/store";
import { container, mountPerTest, root, stubResizeObserver } from "../../test_support/dom";
import type { DirectoryFacts } from "./sections";
import { SettingsScreen } from "./settings_screen";

const desktop: DirectoryFacts = { phone: false, gatewaysPossible: false, remote: null };

function Routed({ facts }: { facts: DirectoryFacts }) {
  const location = useStore(router().store, (s) => s.location);
  return <SettingsScreen search={location.search} facts={facts} />;
}

const tabs = () => [...container.querySelectorAll("[data-tab]")].map((b) => b.getAttribute("data-tab"));
const openId = () => container.querySelector("[data-section]")?.getAttribute("data-section") ?? null;

mountPerTest();
beforeAll(async () => {
  stubResizeObserver();
  await initI18n();
});
beforeEach(() => {
  railBadges.set({ feedbackUnread: false, updatePending: false });
});

async function show(hash: string, facts = desktop) {
  await act(async () => {
    window.location.hash = hash;
    router().navigate(hash.replace(/^#/, "").split("?")[0], { search: Object.fromEntries(new URLSearchParams(hash.split("?")[1] ?? "")) });
  });
  await act(async () => root.render(<Routed facts={facts} />));
}

describe("the settings directory", () => {
  it("opens the section the address names, and the first one for an unknown tab", async () => {
    await show("#/settings?tab=network");
    expect(tabs()).toEqual(["account", "connections", "workspaces", "appearance", "chat", "notifications", "system", "runtime", "models", "usage", "share", "import", "lsp", "network", "about"]);
    expect(openId()).toBe("network");
    expect(container.querySelector("[data-tab=network]")!.getAttribute("aria-current")).toBe("page");
    await show("#/settings?tab=device");
    expect(openId()).toBe("account");
  });

  it("every listed section opens from the directory and puts its tab in the address", async () => {
    await show("#/settings");
    for (const tab of tabs()) {
      await act(async () => (container.querySelector(`[data-tab=${tab}]`) as HTMLButtonElement).click());
      expect(router().store.get().location.search.tab).toBe(tab);
      expect(openId()).toBe(tab);
      expect(container.querySelector("[data-section] h3")!.textContent).toBe(container.querySelector(`[data-tab=${tab}]`)!.textContent);
    }
  });

  it("marks About while feedback replies are unread or an update is offered", async () => {
    await show("#/settings?tab=chat");
    expect(container.querySelector("[data-mark]")).toBeNull();
    await act(async () => railBadges.set({ updatePending: true }));
    expect([...container.querySelectorAll("[data-mark]")].map((m) => m.getAttribute("data-mark"))).toEqual(["about"]);
  });

  it("shows a phone the grouped directory, then the chosen section with a way back", async () => {
    const phone = { ...desktop, phone: true };
    await show("#/settings", phone);
    expect(openId()).toBeNull();
    expect([...container.querySelectorAll("nav h4")].map((h) => h.textContent)).toEqual(["Account & resources", "Preferences", "Agent", "Data & support"]);
    expect(tabs()).not.toContain("system");
    await act(async () => (container.querySelector("[data-tab=chat]") as HTMLButtonElement).click());
    expect(openId()).toBe("chat");
    await act(async () => (container.querySelector("[data-testid=settings-back]") as HTMLButtonElement).click());
    expect(openId()).toBeNull();
  });

  it("a narrow window arranges the desktop's sections as a phone does", async () => {
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 460 });
    try {
      await show("#/settings");
      expect(openId()).toBeNull();
      expect(tabs()).toContain("system");
      await act(async () => (container.querySelector("[data-tab=notifications]") as HTMLButtonElement).click());
      expect(openId()).toBe("notifications");
      // The desktop's own rows stay: this is a desktop, only narrow.
      expect(container.querySelector("[data-row=badge]")).not.toBeNull();
    } finally {
      Object.defineProperty(window, "innerWidth", { configurable: true, value: 1024 });
    }
  });
});
