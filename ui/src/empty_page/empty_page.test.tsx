// @vitest-environment jsdom
// The empty conversation page in the real interface: three prompts on desktops and two on
// phones (never a desktop-only one there), a click hands the text on, Shuffle draws again,
// agent cards choose the agent, and a server list replaces the catalogue.
import { act } from "react";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import { builtinPrompts, displayText } from "./quick_prompts";
import { EmptyPage, type EmptyPageProps } from "./empty_page";
import { promptsStore, refreshQuickPrompts } from "./prompts_store";
import { container, mountPerTest, root } from "../test_support/dom";

mountPerTest();
beforeAll(async () => {
  await initI18n();
});

beforeEach(() => {
  promptsStore.set({ entries: null, appVersion: "1.5.1" });
});

function render(over: Partial<EmptyPageProps> = {}) {
  const prompts: string[] = [];
  const chosen: string[] = [];
  act(() =>
    root.render(
      <EmptyPage conversationId="c1" onPrompt={(p) => prompts.push(p)} onChooseAgent={(a) => chosen.push(a)} {...over} />,
    ),
  );
  return { prompts, chosen };
}

const shown = () => [...container.querySelectorAll("[data-testid=quick-prompt]")].map((b) => b.textContent ?? "");
const desktopOnly = new Set(builtinPrompts("en-US").filter((e) => e.platforms === "desktop").map(displayText));

describe("empty page", () => {
  it("greets, draws three prompts from different categories, and hands a clicked one on", () => {
    const { prompts } = render();
    expect(container.querySelector("h1")?.textContent).toBe("What would you like to explore today?");
    const texts = shown();
    expect(texts).toHaveLength(3);
    const byText = new Map(builtinPrompts("en-US").map((e) => [displayText(e), e.category]));
    expect(new Set(texts.map((x) => byText.get(x))).size).toBe(3);
    act(() => (container.querySelector("[data-testid=quick-prompt]") as HTMLElement).click());
    expect(prompts).toEqual([texts[0]]);
  });

  it("draws again on Shuffle", () => {
    render();
    const seen = new Set(shown());
    const shuffle = [...container.querySelectorAll("button")].find((b) => b.textContent === "Shuffle")!;
    expect(shuffle.getAttribute("title")).toBe("Show other quick prompts");
    for (let i = 0; i < 5; i++) {
      act(() => shuffle.click());
      for (const text of shown()) seen.add(text);
    }
    expect(seen.size).toBeGreaterThan(3);
  });

  it("offers two prompts on a phone, none limited to desktops, but desktop ones when it controls a computer", () => {
    for (let i = 0; i < 10; i++) {
      render({ phone: true, conversationId: `p${i}` });
      expect(shown()).toHaveLength(2);
      for (const text of shown()) expect(desktopOnly.has(text)).toBe(false);
    }
    expect(container.textContent).toContain("Pick a way of working, or just start asking");
    let sawDesktop = false;
    for (let i = 0; i < 20 && !sawDesktop; i++) {
      render({ phone: true, remote: true, conversationId: `r${i}` });
      sawDesktop = shown().some((text) => desktopOnly.has(text));
    }
    expect(sawDesktop).toBe(true);
  });

  it("chooses an agent from its card and marks the chosen one", () => {
    const { chosen } = render({
      agents: [
        { id: "general", name: "General Assistant", description: "Everyday help" },
        { id: "coder", name: "Coder", description: "Writes code" },
      ],
      chosenAgent: "general",
    });
    const cards = [...container.querySelectorAll("button[aria-pressed]")];
    expect(cards.map((c) => c.getAttribute("aria-pressed"))).toEqual(["true", "false"]);
    act(() => (cards[1] as HTMLElement).click());
    expect(chosen).toEqual(["coder"]);
  });

  it("uses the server's list once it arrives, and no Shuffle when nothing else can be drawn", async () => {
    render();
    await act(async () => {
      await refreshQuickPrompts(async () => [{ text: "Only this one" }, { text: "And this one", category: "x" }]);
    });
    expect(shown().sort()).toEqual(["And this one", "Only this one"]);
    expect([...container.querySelectorAll("button")].some((b) => b.textContent === "Shuffle")).toBe(false);
  });
});
