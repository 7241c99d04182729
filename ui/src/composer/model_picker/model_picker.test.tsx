// @vitest-environment jsdom
// The model picker in the real interface: tabs, scope, search falling back to all groups,
// keys, favourites, and the effort chip's levels.
import { act } from "react";
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { EffortChip } from "./effort_chip";
import type { EffortChoice } from "./effort";
import { ModelPicker, type ModelPickerProps } from "./model_picker";
import type { PickerGroupData } from "./picker_lists";
import { container, mountPerTest, root, stubResizeObserver } from "../../test_support/dom";

mountPerTest();
beforeAll(async () => {
  await initI18n();
  stubResizeObserver();
});

const groups: PickerGroupData[] = [
  {
    code: "default",
    name: "Default",
    source: "backend",
    models: [
      { model: "gpt-5", groupCode: "default", groupName: "Default", description: "Flagship" },
      { model: "claude-sonnet-4-5", groupCode: "default", groupName: "Default", description: "Strong at code" },
      { model: "old-model", groupCode: "default", groupName: "Default", deprecated: true },
    ],
  },
  { code: "cheap", name: "Cheap", source: "backend", models: [{ model: "deepseek-chat", groupCode: "cheap", groupName: "Cheap", description: "Fast and cheap" }] },
];

function open(over: Partial<ModelPickerProps> = {}) {
  const chosen: string[][] = [];
  const favorites: string[] = [];
  const props: ModelPickerProps = {
    groups,
    currentGroup: "default",
    currentModel: "gpt-5",
    onSelect: (m, g) => chosen.push([m, g]),
    onToggleFavorite: (m) => favorites.push(m),
    ...over,
  };
  act(() => root.render(<ModelPicker {...props} />));
  const chip = container.querySelector<HTMLButtonElement>("[data-testid=model-chip]")!;
  act(() => {
    chip.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0 }));
    chip.click();
  });
  return { chosen, favorites };
}

const rows = () => [...document.querySelectorAll("[role=listbox] [role=option]")].map((r) => r.getAttribute("data-model"));
const content = () => document.querySelector("[role=listbox]")!;

function keyOn(el: Element, key: string) {
  act(() => {
    el.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  });
}

function search(text: string) {
  const input = document.querySelector<HTMLInputElement>("input[placeholder]")!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  return input;
}

describe("model picker", () => {
  it("starts on recent when there are recent models and lists them in order", () => {
    open({ recent: ["claude-sonnet-4-5", "gone", "gpt-5"] });
    expect(document.querySelector("[role=tab][aria-selected=true]")?.textContent).toBe("Recent");
    expect(rows()).toEqual(["claude-sonnet-4-5", "gpt-5"]);
  });

  it("starts on all without recent models, marks the current one, and switches tabs with the arrows", () => {
    open();
    expect(document.querySelector("[role=tab][aria-selected=true]")?.textContent).toBe("All");
    expect(rows()).toEqual(["gpt-5", "claude-sonnet-4-5", "old-model"]);
    expect(document.querySelector("[data-model=gpt-5]")?.textContent).toContain("Current");
    expect(document.querySelector("[data-model=old-model]")?.textContent).toContain("Deprecated");
    keyOn(content(), "ArrowRight");
    expect(document.querySelector("[role=tab][aria-selected=true]")?.textContent).toBe("Recent");
    keyOn(content(), "ArrowLeft");
    keyOn(content(), "ArrowLeft");
    expect(document.querySelector("[role=tab][aria-selected=true]")?.textContent).toBe("Recommended");
  });

  it("shows the empty text on favourites without favourites", () => {
    open();
    const tab = [...document.querySelectorAll("[role=tab]")].find((t) => t.textContent === "Favorites")!;
    act(() => (tab as HTMLElement).click());
    expect(rows()).toEqual([]);
    expect(document.body.textContent).toContain("No models under this filter yet");
  });

  it("searches all groups when the scope has no match, and Enter chooses the active row", () => {
    const { chosen } = open();
    const input = search("deep");
    expect(document.body.textContent).toContain('No match in "Default" — searched all groups:');
    expect(rows()).toEqual(["deepseek-chat"]);
    expect(document.querySelector("[data-model=deepseek-chat]")?.textContent).toContain("Cheap");
    keyOn(input, "Enter");
    expect(chosen).toEqual([["deepseek-chat", "cheap"]]);
  });

  it("moves with the arrows and toggles favourites without choosing", () => {
    const { chosen, favorites } = open();
    keyOn(content(), "ArrowDown");
    keyOn(content(), "ArrowDown");
    keyOn(content(), "ArrowDown");
    expect(document.querySelector("[role=option][aria-selected=true]")?.getAttribute("data-model")).toBe("old-model");
    const star = document.querySelector<HTMLButtonElement>("[data-model=claude-sonnet-4-5] button[aria-label='Add to favorites']")!;
    act(() => star.click());
    expect(favorites).toEqual(["claude-sonnet-4-5"]);
    expect(chosen).toEqual([]);
  });
});

describe("sources and health", () => {
  const withGateway: PickerGroupData[] = [
    {
      ...groups[0]!,
      health: { status: "warn", availability: 0.9, good: 1, warn: 1, bad: 0, window_hours: 168 },
      models: [{ ...groups[0]!.models[0]!, health: { availability: 0.99996, ttft_ms: 420, ttft_p95_ms: 1234 } }, ...groups[0]!.models.slice(1)],
    },
    groups[1]!,
    { code: "gw:home", name: "Home Relay", source: "gateways", models: [{ model: "fake-chat", groupCode: "gw:home", groupName: "Home Relay" }] },
  ];
  const navGroups = () => [...document.querySelectorAll("nav [data-group]")].map((b) => b.getAttribute("data-group"));

  it("switches between the backend's groups and the gateways, keeping the current group where it belongs", () => {
    const { chosen } = open({ groups: withGateway });
    expect([...document.querySelectorAll("[role=radio]")].map((r) => r.textContent)).toEqual(["GPTVEK", "Third-party"]);
    expect(navGroups()).toEqual(["*all", "default", "cheap"]);
    act(() => document.querySelector<HTMLElement>("[role=radio][data-source=gateways]")!.click());
    expect(navGroups()).toEqual(["*all", "gw:home"]);
    expect(rows()).toEqual(["fake-chat"]);
    act(() => document.querySelector<HTMLElement>("[role=option][data-model=fake-chat]")!.click());
    expect(chosen).toEqual([["fake-chat", "gw:home"]]);
  });

  it("offers no switch when one source has every group", () => {
    open();
    expect(document.querySelector("[role=radiogroup]")).toBeNull();
  });

  it("shows a model's success rate and first token, and the group's signal", () => {
    open({ groups: withGateway });
    const line = document.querySelector("[data-model=gpt-5] [data-testid=model-health]")!;
    expect(line.textContent).toBe("99.99%TTFT 1.23s");
    expect(line.getAttribute("title")).toBe("Success rate 99.99% · First token P95 1.23s · median 420ms");
    const signal = document.querySelector("[data-group=default] [data-testid=group-signal]")!;
    expect(signal.getAttribute("data-status")).toBe("warn");
    expect(signal.getAttribute("title")).toContain("Group is degraded");
    expect(signal.getAttribute("title")).toContain("1 stable · 1 degraded · 0 failing");
    expect(signal.getAttribute("title")).toContain("Last 7 days");
  });
});

describe("effort chip", () => {
  it("reads the level and offers the levels and turning thinking off", () => {
    const changes: EffortChoice[] = [];
    const render = (value: EffortChoice, isOpen: boolean) =>
      act(() => root.render(<EffortChip value={value} onChange={(v) => changes.push(v)} open={isOpen} onOpenChange={() => {}} />));
    render("medium", false);
    const chip = container.querySelector("[data-testid=effort-chip]")!;
    expect(chip.textContent).toBe("Thinking · Medium");
    expect(chip.getAttribute("title")).toBe("Thinks before answering; adjust the depth or turn it off · ⌃T");
    render("off", true);
    expect(container.querySelector("[data-testid=effort-chip]")!.textContent).toBe("Thinking · off");
    const items = [...document.querySelectorAll("[role=menuitem]")];
    expect(items.map((i) => i.textContent)).toEqual([
      "LowFaster, saves credits",
      "MediumThe default",
      "HighMore thorough",
      "Very highLong tasks",
      "MaxSlowest and most expensive",
      "Turn off thinking",
    ]);
    act(() => (items[3] as HTMLElement).click());
    expect(changes).toEqual(["xhigh"]);
  });
});
