// Which settings sections a device lists and marks, which scope an address selects, and which
// section it opens.
import { describe, expect, it } from "vitest";
import { groupedSections, listedSections, markedSections, openSection, scopeOf, SECTION_IDS, type DirectoryFacts } from "./sections";

const desktop: DirectoryFacts = { phone: false, gatewaysPossible: true, remote: null };

describe("the listed sections", () => {
  it.each([
    ["a desktop lists everything but the device", desktop, "local",
      ["account", "connections", "workspaces", "appearance", "chat", "notifications", "system", "runtime", "models", "gateways", "usage", "share", "import", "lsp", "network", "about"]],
    ["without gateways where none are possible", { ...desktop, gatewaysPossible: false }, "local",
      ["account", "connections", "workspaces", "appearance", "chat", "notifications", "system", "runtime", "models", "usage", "share", "import", "lsp", "network", "about"]],
    ["a phone leaves out import, language servers, system and connections", { ...desktop, phone: true }, "local",
      ["account", "workspaces", "appearance", "chat", "notifications", "runtime", "models", "gateways", "usage", "share", "network", "about"]],
    ["remote mode, this device: without workspaces, language servers and gateways", { ...desktop, remote: { executorSettings: true } }, "local",
      ["account", "connections", "appearance", "chat", "notifications", "system", "runtime", "models", "usage", "share", "import", "network", "about"]],
    ["the controlled computer with its settings service", { ...desktop, remote: { executorSettings: true } }, "remote",
      ["device", "workspaces", "chat", "runtime", "models", "gateways", "lsp", "network"]],
    ["the controlled computer without it", { ...desktop, remote: { executorSettings: false } }, "remote", ["device", "workspaces"]],
  ] as const)("%s", (_name, facts, scope, expected) => {
    expect(listedSections(facts, scope)).toEqual(expected);
  });

  it("keeps the directory's order and groups in the phone's group order", () => {
    const listed = listedSections(desktop, "local");
    expect(listed).toEqual(SECTION_IDS.filter((id) => listed.includes(id)));
    expect(groupedSections(listed)).toEqual([
      { group: "account", sections: ["account", "connections", "workspaces", "usage", "share"] },
      { group: "preferences", sections: ["appearance", "chat", "notifications", "system"] },
      { group: "agent", sections: ["runtime", "models", "gateways"] },
      { group: "data", sections: ["import", "lsp", "network", "about"] },
    ]);
  });
});

describe("the open section and scope", () => {
  const listed = listedSections(desktop, "local");
  it.each([
    ["network", "network"],
    ["about", "about"],
    ["device", "account"],
    ["nonsense", "account"],
    [undefined, "account"],
  ] as const)("tab %s opens %s on a wide window", (tab, open) => {
    expect(openSection(listed, tab, false)).toBe(open);
  });

  it("opens the directory itself on a phone without a listed tab", () => {
    expect(openSection(listed, undefined, true)).toBeNull();
    expect(openSection(listed, "chat", true)).toBe("chat");
  });

  it("selects the remote scope only in remote mode, by parameter or by a tab of the controlled computer", () => {
    const remote = { ...desktop, remote: { executorSettings: true } };
    expect(scopeOf(desktop, { tab: "workspaces", scope: "remote" })).toBe("local");
    expect(scopeOf(remote, { tab: "workspaces" })).toBe("remote");
    expect(scopeOf(remote, { tab: "lsp" })).toBe("remote");
    expect(scopeOf(remote, { tab: "chat" })).toBe("local");
    expect(scopeOf(remote, { tab: "workspaces", scope: "local" })).toBe("local");
  });
});

describe("attention marks", () => {
  it.each([
    [{ feedbackUnread: false, updateOffered: false, shareUnseen: false }, []],
    [{ feedbackUnread: true, updateOffered: false, shareUnseen: false }, ["about"]],
    [{ feedbackUnread: false, updateOffered: true, shareUnseen: false }, ["about"]],
    [{ feedbackUnread: false, updateOffered: false, shareUnseen: true }, ["share"]],
  ])("%o marks %o", (facts, marked) => {
    expect(markedSections(facts)).toEqual(marked);
  });
});
