// The preview kit as built: the three bundles run in a page of their own (jsdom), fill the
// registry that the manifest describes, run islands and refuse to load out of order. The real
// engine runs them in tests/e2e/test_preview_kit.py.
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { JSDOM } from "jsdom";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const BUNDLES = ["core", "icons", "charts"] as const;
type Bundle = (typeof BUNDLES)[number];
interface Manifest {
  stamp: string;
  bundles: Bundle[];
  modules: Record<string, { bundle: Bundle; exports: string[] }>;
  classes: string[];
}

let dir = "";
const texts = {} as Record<Bundle, string>;
let manifest: Manifest;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "va-kit-"));
  await promisify(execFile)(process.execPath, [resolve(__dirname, "../../../scripts/build-kit.mjs"), dir], { timeout: 300_000 });
  for (const b of BUNDLES) texts[b] = readFileSync(join(dir, `${b}.js`), "utf8");
  manifest = JSON.parse(readFileSync(join(dir, "manifest.json"), "utf8"));
}, 300_000);
afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// A fresh page that runs the given bundles in order; what each threw is kept.
function page(order: Bundle[], body = "") {
  const dom = new JSDOM(`<!doctype html><html><head><style id="own"></style></head><body>${body}</body></html>`, { runScripts: "outside-only", pretendToBeVisual: true });
  const w = dom.window;
  const thrown: string[] = [];
  const consoleErrors: string[] = [];
  w.console.error = (...args: unknown[]) => void consoleErrors.push(args.map(String).join(" "));
  for (const b of order) {
    try {
      w.eval(texts[b]);
    } catch (err) {
      thrown.push((err as { message?: string }).message ?? String(err));
    }
  }
  return { dom, w, thrown, consoleErrors };
}

const settle = () => new Promise((r) => setTimeout(r, 50));

describe("the kit build", () => {
  it("stamps the manifest with the bundles' digest and describes exactly what the registry holds", () => {
    const digest = createHash("sha256");
    for (const b of BUNDLES) digest.update(Buffer.concat([Buffer.from(`${b}.js\0`), Buffer.from(texts[b], "utf8")]));
    expect(manifest.stamp).toBe(digest.digest("hex").slice(0, 12));
    expect(manifest.bundles).toEqual(BUNDLES);
    const { w } = page([...BUNDLES]);
    const kit = w.__vaKit!;
    expect(Object.keys(manifest.modules).sort()).toEqual(Object.keys(kit.modules).sort());
    expect(manifest.modules["@va/ui"]).toMatchObject({ bundle: "core" });
    expect(manifest.modules["@va/ui"].exports).toEqual(expect.arrayContaining(["Badge", "Card", "Grid", "Progress", "Stat", "Table", "Tabs"]));
    expect(manifest.modules["lucide-react"].bundle).toBe("icons");
    expect(manifest.modules["lucide-react"].exports).toEqual(expect.arrayContaining(["Check", "CircleCheck", "TrendingUp"]));
    expect(manifest.modules.recharts.bundle).toBe("charts");
    expect(manifest.modules.recharts.exports).toEqual(expect.arrayContaining(["BarChart", "LineChart", "PieChart", "ResponsiveContainer"]));
    expect(manifest.modules.react.exports).toEqual(expect.arrayContaining(["useState", "useEffect"]));
    expect(manifest.classes).toEqual(expect.arrayContaining(["va-card", "va-tone-danger", "va-grid"]));
  });
});

describe("loading order", () => {
  it.each([
    ["charts alone", ["charts"], "charts", undefined],
    ["icons alone", ["icons"], "icons", undefined],
    ["charts before core", ["charts", "core", "icons"], "charts", ["core", "icons"]],
  ] as Array<[string, Bundle[], Bundle, Bundle[] | undefined]>)("%s: refused before anything of it runs", (_, order, refused, loaded) => {
    const { w, thrown } = page(order);
    expect(thrown).toEqual([`UI kit ${refused}.js refused to load: load core.js first`]);
    expect(w.__vaKit?.bundles).toEqual(loaded);
  });

  it("keeps the first core when core.js runs twice, and puts its sheet first in the head once", () => {
    const { w, thrown } = page(["core", "icons", "core", "charts"]);
    expect(thrown).toEqual([]);
    expect(w.__vaKit!.bundles).toEqual(["core", "icons", "charts"]);
    const sheets = w.document.querySelectorAll("style[data-va-kit-base]");
    expect(sheets.length).toBe(1);
    expect(w.document.head.firstElementChild).toBe(sheets[0]);
    expect(sheets[0].textContent).toContain("@layer va-kit");
  });
});

type IslandCode = (exports: Record<string, unknown>, require: (s: string) => any, module: { exports: Record<string, unknown> }) => void;

describe("islands", () => {
  it("renders the default export of an island with kit components, an icon and a chart", async () => {
    const { w, consoleErrors } = page([...BUNDLES], `<div data-va-island="0"></div>`);
    const code: IslandCode = (exports, require) => {
      const { jsx, jsxs } = require("react/jsx-runtime");
      const ui = require("@va/ui");
      const icons = require("lucide-react");
      const charts = require("recharts");
      exports.default = () =>
        jsxs(ui.Card, {
          title: "Revenue",
          children: [jsx(ui.Stat, { label: "Total", value: "105k", delta: -3 }), jsx(icons.Check, {}), jsx(charts.BarChart, { width: 200, height: 100, data: [{ v: 1 }, { v: 2 }], children: jsx(charts.Bar, { dataKey: "v", isAnimationActive: false }) })],
        });
    };
    w.__vaKit!.island(0, code);
    await settle();
    const host = w.document.querySelector("[data-va-island='0']")!;
    expect(host.getAttribute("data-va-island-state")).toBe("ready");
    expect(host.querySelector(".va-card-title")?.textContent).toBe("Revenue");
    expect(host.querySelector(".va-stat-delta.va-tone-danger")?.textContent).toBe("-3");
    expect(host.querySelector("svg.lucide-check")).not.toBeNull();
    expect(host.querySelector(".recharts-wrapper")).not.toBeNull();
    expect(consoleErrors).toEqual([]);
  });

  it("renders into the element its target names", async () => {
    const { w } = page(["core"], `<div data-va-island="3"></div><section id="panel"></section>`);
    const code: IslandCode = (exports, require) => {
      const { jsx } = require("react/jsx-runtime");
      exports.default = () => jsx(require("@va/ui").Badge, { tone: "warning", children: "late" });
    };
    w.__vaKit!.island(3, code, "panel");
    await settle();
    expect(w.document.querySelector("#panel .va-badge.va-tone-warning")?.textContent).toBe("late");
    expect(w.document.querySelector("[data-va-island='3']")!.getAttribute("data-va-island-state")).toBe("ready");
  });

  it.each([
    ["an import outside the loaded kit", ((_e, require) => void require("recharts")) as IslandCode, null, `Island 1: "recharts" is not loaded in this page's UI kit`],
    ["a thrown compile error", (() => {
      throw new Error(`imports "https://x.test/a.js": islands cannot load URLs.`);
    }) as IslandCode, null, `Island 1: imports "https://x.test/a.js": islands cannot load URLs.`],
    ["a missing target", ((exports) => void (exports.default = () => null)) as IslandCode, "nowhere", `Island 1: data-target "nowhere" names no element of this page`],
    ["a component that throws while rendering", ((exports) => {
      exports.default = () => {
        throw new Error("bad data");
      };
    }) as IslandCode, null, "Island 1: bad data"],
  ] as Array<[string, IslandCode, string | null, string]>)("shows the island error for %s and reports it", async (_, code, target, reported) => {
    const { w, consoleErrors } = page(["core"], `<div data-va-island="1"></div>`);
    w.__vaKitText = { islandError: "This island could not be drawn." };
    w.__vaKit!.island(1, code, target);
    await settle();
    const host = w.document.querySelector("[data-va-island='1']")!;
    expect(host.getAttribute("data-va-island-state")).toBe("error");
    expect(host.firstElementChild?.textContent).toBe("This island could not be drawn.");
    expect(consoleErrors).toContain(reported);
  });
});
