// @vitest-environment jsdom
// What the composer is told about its conversation: the skills an agent allows, the model's
// vision and window, the agent chooser over a real agents document (a choice binds the
// conversation), the page's conversation id across a new conversation taking its address, and
// the run's effort named in the interface language.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { AgentsStore, BUILTIN_AGENTS, DEFAULT_AGENT_ID, type Agent } from "../../agent/chat/agents";
import type { SkillRecord } from "../../agent/skills/manager";
import { effortName } from "../../conversation/turn_view";
import { initI18n, setLanguagePreference } from "../../i18n";
import { createWebAdapter, installPlatform } from "../../platform/adapter";
import { useChatConversationId } from "../../shell/conversation_route";
import { capOf, contextLimitOf, shownAgent, skillsFor, useAgentChooser, visionOf } from "./composer_context";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLElement;
let root: Root;

beforeAll(async () => {
  await initI18n();
});

beforeEach(() => {
  installPlatform(createWebAdapter());
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

function skill(id: string, over: Partial<SkillRecord> = {}): SkillRecord {
  return {
    id,
    frontmatter: { name: id, description: `${id} does things` },
    body: "",
    references: [],
    origin: { kind: "user" } as never,
    installedAt: 1,
    enabled: true,
    manualOnly: false,
    dirPath: `/skills/${id}`,
    manualPath: `/skills/${id}/SKILL.md`,
    ...over,
  };
}

describe("skills the composer offers", () => {
  const all = [
    skill("pdf", { frontmatter: { name: "pdf", title: "PDF tools", description: "Reads PDFs" } }),
    skill("off", { enabled: false }),
    skill("manual", { manualOnly: true }),
    skill("here", { projectRoot: "/work/demo" }),
    skill("elsewhere", { projectRoot: "/work/other" }),
  ];
  const restricted: Agent = { ...BUILTIN_AGENTS[0]!, id: "mine", builtin: false, skills: { all: false, tools: [], skills: ["manual", "here"] } };

  it.each([
    ["every enabled skill for an agent that allows all", undefined, ["/work/demo"], ["pdf"], ["here", "pdf", "manual"]],
    ["only the agent's skills", restricted, ["/work/demo"], [], ["here", "manual"]],
    ["no workspace skills without their workspace", undefined, [], ["pdf"], ["pdf", "manual"]],
  ] as const)("%s", (_case, agent, roots, auto, manual) => {
    const offered = skillsFor(all, agent, roots);
    expect(offered.auto.map((s) => s.id)).toEqual(auto);
    expect(offered.manual.map((s) => s.id)).toEqual(manual);
  });

  it("names a skill by its title and marks the workspace's and the manual-only ones", () => {
    const { auto, manual } = skillsFor(all, undefined, ["/work/demo"]);
    expect(auto).toEqual([{ id: "pdf", title: "PDF tools" }]);
    expect(manual.find((e) => e.id === "here")).toMatchObject({ kind: "skill", fromProject: true, manualOnly: false });
    expect(manual.find((e) => e.id === "manual")).toMatchObject({ fromProject: false, manualOnly: true });
  });
});

describe("the model's record", () => {
  const account = { models: { "m-a": { cap: { vision: -1, context_window: 128000 } }, "m-b": { cap: { vision: 1, context_window: 1 } } } };
  it.each([
    ["m-a", false, 128000],
    ["m-b", true, 0],
    ["unknown", true, 0],
  ])("%s: vision %s, window %s", (model, vision, window) => {
    const cap = capOf(account, model);
    expect(visionOf(cap)).toBe(vision);
    expect(contextLimitOf(cap)).toBe(window);
  });

  it("reads a catalogue given as a list too", () => {
    expect(capOf({ models: [{ model: "m-a", cap: { vision: -1 } }] }, "m-a")).toEqual({ vision: -1 });
  });
});

describe("the agent chooser", () => {
  it("lists the agents document's presets and binds the conversation to the one chosen", async () => {
    const store = AgentsStore.onHost();
    let seen: ReturnType<typeof useAgentChooser> | null = null;
    function Probe() {
      seen = useAgentChooser("conv-1", store);
      return <span data-current={seen.current}>{seen.agents.length}</span>;
    }
    await act(async () => root.render(<Probe />));
    await act(async () => {
      await store.load();
    });
    expect(seen!.current).toBe(DEFAULT_AGENT_ID);
    expect(seen!.agents.map((a) => a.id)).toEqual(BUILTIN_AGENTS.map((a) => a.id));
    await act(async () => {
      seen!.onChoose("builtin:coder");
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(store.boundAgentId("conv-1")).toBe("builtin:coder");
    expect(container.querySelector("[data-current]")?.getAttribute("data-current")).toBe("builtin:coder");
  });
});

describe("built-in agents", () => {
  it("are named in the interface language unless the user renamed them", async () => {
    const general = BUILTIN_AGENTS.find((a) => a.id === DEFAULT_AGENT_ID)!;
    const renamed = { ...general, name: "My helper" };
    setLanguagePreference("zh-CN");
    await initI18n();
    try {
      expect([shownAgent(general).name, shownAgent(general).description]).toEqual(["通用助手", "日常帮手，可用全部工具"]);
      expect([shownAgent(renamed).name, shownAgent(renamed).description]).toEqual(["My helper", "日常帮手，可用全部工具"]);
      const own = { ...general, id: "agent-1", builtin: false, name: "General Assistant" };
      expect(shownAgent(own).name).toBe("General Assistant");
    } finally {
      setLanguagePreference("en-US");
      await initI18n();
    }
    expect(BUILTIN_AGENTS.map((a) => shownAgent(a).name)).toEqual(BUILTIN_AGENTS.map((a) => a.name));
  });
});

describe("the chat page's conversation", () => {
  it("keeps a new conversation's id when it takes its address, and starts afresh on the next new page", () => {
    const ids: string[] = [];
    function Probe({ sessionId, entry }: { sessionId: string | null; entry: string }) {
      ids.push(useChatConversationId(sessionId, entry));
      return null;
    }
    act(() => root.render(<Probe sessionId={null} entry="chatNew" />));
    const fresh = ids.at(-1)!;
    act(() => root.render(<Probe sessionId={fresh} entry="chatSession" />));
    expect(ids.at(-1)).toBe(fresh);
    act(() => root.render(<Probe sessionId={null} entry="chatNew" />));
    const next = ids.at(-1)!;
    expect(next).not.toBe(fresh);
    act(() => root.render(<Probe sessionId={null} entry="chat" />));
    expect(ids.at(-1)).not.toBe(next);
    act(() => root.render(<Probe sessionId="other" entry="chatSession" />));
    expect(ids.at(-1)).toBe("other");
  });
});

describe("a run's effort", () => {
  it("is named in the interface language", async () => {
    setLanguagePreference("zh-CN");
    await initI18n();
    try {
      expect(effortName("medium")).toBe("中");
      expect(effortName("none")).toBe("关闭思考");
      expect(effortName("custom")).toBe("custom");
    } finally {
      setLanguagePreference("en-US");
      await initI18n();
    }
    expect(effortName("medium")).toBe("Medium");
  });
});
