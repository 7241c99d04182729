// @vitest-environment jsdom
// The gateways section in a DOM over a real gateway store: a model's price is set by hand (per
// million tokens or per call), shown with its label and a "Manual" mark, refused when it is not
// an amount, and cleared back to the price the gateway publishes.
import { act } from "react";
import { createRoot, type Root as DomRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { _setGatewayStore, GatewayStore, type GatewayRecord } from "../../agent/gateways";
import type { GatewaysDocument } from "../../agent/gateways/store";
import { initI18n } from "../../i18n";
import { GatewaysSection } from "./gateways_section";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const RECORD: GatewayRecord = {
  id: "relay", name: "Relay", kind: "newapi", baseUrl: "https://relay.example", endpoints: { openai: "https://relay.example/v1" },
  auth: { openai: "bearer" }, proxy: { mode: "inherit" }, priceMultiplier: 1, enabled: true, createdAt: 1, updatedAt: 1,
  models: [{ id: "fake-chat", price: { billing: "token", input: 3, output: 12 }, priceNote: "upstream" }, { id: "fake-image" }],
};

let container: HTMLElement;
let dom: DomRoot;
let written: GatewaysDocument[];
let store: GatewayStore;

function q<T extends Element = HTMLElement>(css: string): T {
  const el = container.querySelector<T>(css);
  if (!el) throw new Error("missing " + css);
  return el;
}

// Types into a controlled field the way a user does.
function type(css: string, value: string) {
  const input = q<HTMLInputElement | HTMLSelectElement>(css);
  const proto = input instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(input, value);
  input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
}

async function click(css: string) {
  await act(async () => q<HTMLElement>(css).click());
}

const row = (model: string) => `[data-model='${model}']`;
const labelOf = (model: string) => container.querySelector(`${row(model)} [data-testid=price-label]`)?.textContent ?? null;

beforeAll(async () => {
  await initI18n();
});
beforeEach(async () => {
  written = [];
  store = new GatewayStore({
    native: false,
    invoke: async <T,>() => null as T,
    net: { fetch: () => Promise.reject(new Error("no network in this test")) },
    read: async () => ({ gateways: [structuredClone(RECORD)], retiredIds: [] }),
    write: async (doc) => void written.push(structuredClone(doc)),
  });
  _setGatewayStore(store);
  container = document.createElement("div");
  document.body.append(container);
  dom = createRoot(container);
  await act(async () => dom.render(<GatewaysSection />));
  await act(async () => store.load());
});
afterEach(() => {
  act(() => dom.unmount());
  container.remove();
  _setGatewayStore(null);
});

describe("manual model prices", () => {
  it("sets a per-token price, shows it as manual, and clears it back to the published one", async () => {
    expect(labelOf("fake-chat")).toBe("↑$3 ↓$12 /1M");
    await click(`${row("fake-chat")} [data-testid=gw-price-edit]`);
    // The editor starts from the published price.
    expect(q<HTMLInputElement>("[data-testid=gw-price-input]").value).toBe("3");
    act(() => {
      type("[data-testid=gw-price-input]", "2.5");
      type("[data-testid=gw-price-output]", "10");
      type("[data-testid=gw-price-cached]", "0.25");
    });
    await click("[data-testid=gw-price-save]");
    expect(container.querySelector("[data-testid=gw-price-editor]")).toBeNull();
    expect(store.find("relay")!.models[0].manualPrice).toEqual({ billing: "token", input: 2.5, output: 10, cached: 0.25 });
    expect(written.at(-1)!.gateways[0].models[0].manualPrice).toEqual({ billing: "token", input: 2.5, output: 10, cached: 0.25 });
    expect(labelOf("fake-chat")).toBe("↑$2.5 ↓$10 /1M");
    expect(container.querySelector(`${row("fake-chat")} [data-testid=gw-price-manual]`)).not.toBeNull();

    await click(`${row("fake-chat")} [data-testid=gw-price-edit]`);
    await click("[data-testid=gw-price-clear]");
    expect(store.find("relay")!.models[0].manualPrice).toBeUndefined();
    expect(labelOf("fake-chat")).toBe("↑$3 ↓$12 /1M");
    expect(container.querySelector(`${row("fake-chat")} [data-testid=gw-price-manual]`)).toBeNull();
  });

  it("prices a model without a published price per call", async () => {
    expect(container.querySelector(`${row("fake-image")} .price-unknown`)?.textContent).toBe("Price unknown");
    await click(`${row("fake-image")} [data-testid=gw-price-edit]`);
    expect(container.querySelector("[data-testid=gw-price-clear]")).toBeNull();
    act(() => type("[data-testid=gw-price-billing]", "call"));
    act(() => type("[data-testid=gw-price-call]", "0.04"));
    await click("[data-testid=gw-price-save]");
    expect(store.find("relay")!.models[1].manualPrice).toEqual({ billing: "call", perCall: 0.04 });
    expect(labelOf("fake-image")).toBe("$0.04/call");
  });

  it.each([
    ["a negative amount", "token", { input: "-1", output: "2" }],
    ["text that is not a number", "token", { input: "three", output: "2" }],
    ["a missing output price", "token", { input: "1", output: " " }],
    ["a zero price per call", "call", { call: "0" }],
  ])("refuses %s and keeps the old price", async (_name, billing, fields) => {
    await click(`${row("fake-chat")} [data-testid=gw-price-edit]`);
    act(() => type("[data-testid=gw-price-billing]", billing));
    act(() => {
      for (const [field, value] of Object.entries(fields)) type(`[data-testid=gw-price-${field}]`, value);
    });
    await click("[data-testid=gw-price-save]");
    expect(q("[data-testid=gw-price-editor] [role=alert]").textContent).toBe("A price must be a number of dollars, 0 or more (a per-call price above 0).");
    expect(store.find("relay")!.models[0].manualPrice).toBeUndefined();
    expect(written).toEqual([]);
    expect(labelOf("fake-chat")).toBe("↑$3 ↓$12 /1M");
  });
});
