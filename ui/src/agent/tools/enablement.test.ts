// Tool-group availability on each kind of machine, and the switches kept in
// "tool-groups.json" through the real store plugin of the native command surface.
import { readFileSync } from "node:fs";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { initI18n, t } from "../../i18n";
import { createNativeAdapter } from "../../platform/adapter";
import { findDataFile, HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import {
  currentPlatformContext,
  groupAvailable,
  kvDisabledSource,
  locallyUsableTools,
  toolGroup,
  ToolGroupSwitches,
  TOOL_GROUPS_FILE,
  TOOL_NAMES,
  type DisabledListSource,
  type PlatformContext,
} from "./index";

beforeAll(async () => {
  await initI18n();
});

const DESKTOP: PlatformContext = {
  phone: false,
  host: true,
  plainWeb: false,
  capabilities: { hasDisplay: true, canRevealInFileManager: true },
  server: { gatewaysEnabled: true },
};
const HEADLESS: PlatformContext = { ...DESKTOP, capabilities: { hasDisplay: false, canRevealInFileManager: true } };
const PHONE: PlatformContext = { ...DESKTOP, phone: true };
const WEB_PAGE: PlatformContext = { ...DESKTOP, host: false, plainWeb: true, capabilities: { hasDisplay: false }, server: {} };

const everyGroupOn = { isEnabled: () => true };

describe("availability", () => {
  it.each([
    ["shell", DESKTOP, true],
    ["shell", PHONE, false],
    ["shell", WEB_PAGE, false],
    ["browser", DESKTOP, true],
    ["browser", HEADLESS, false],
    ["computer", HEADLESS, false],
    ["open", { ...DESKTOP, capabilities: { canRevealInFileManager: false } }, false],
    ["open", { ...DESKTOP, capabilities: {} }, true],
    ["web", PHONE, true],
    ["gateway", DESKTOP, true],
    ["gateway", { ...DESKTOP, server: {} }, false],
    ["gateway", { ...DESKTOP, server: { gatewaysEnabled: false } }, false],
    ["image", WEB_PAGE, true],
  ] as Array<[string, PlatformContext, boolean]>)("%s on %j: %s", (id, ctx, available) => {
    expect(groupAvailable(toolGroup(id)!, ctx)).toBe(available);
  });

  it("a page outside the shell offers no process-running groups", () => {
    const here = currentPlatformContext();
    expect(here).toMatchObject({ host: false, plainWeb: true, phone: false });
    expect(locallyUsableTools(here, everyGroupOn)).not.toContain("run_shell");
    expect(locallyUsableTools(here, everyGroupOn)).toContain("read_file");
  });

  it("leaves out desktop-only tools on a phone even when their groups are on", () => {
    const phone = locallyUsableTools(PHONE, everyGroupOn);
    expect(phone).not.toContain("run_shell");
    expect(phone).not.toContain("repo_clone");
    expect(phone).toContain("search_web");
    expect(locallyUsableTools(DESKTOP, everyGroupOn)).toEqual(TOOL_NAMES);
  });

  it("narrows to an agent's groups and to switched-on groups, in registry order", () => {
    const noWeb = { isEnabled: (id: string) => id !== "web" };
    expect(locallyUsableTools(DESKTOP, noWeb, { agentGroups: ["web", "fs"] })).toEqual([
      "read_file", "write_file", "edit", "grep", "glob", "list_dir",
    ]);
  });
});

// A source that fails every write: the list in memory must stay as it was.
const failingWrites = (inner: DisabledListSource): DisabledListSource => ({
  read: () => inner.read(),
  write: () => Promise.reject(new Error("disk full")),
});

describe.skipIf(!HAVE_VEKCTL)("switches in tool-groups.json", () => {
  const runners: Vekctl[] = [];
  const start = (home?: string) => {
    const r = startVekctl(home);
    runners.push(r);
    return r;
  };
  const switchesOn = (r: Vekctl) => new ToolGroupSwitches(() => kvDisabledSource(createNativeAdapter(r.invoke)));
  const fileOf = (r: Vekctl) => JSON.parse(readFileSync(findDataFile(r.home, TOOL_GROUPS_FILE)!, "utf8"));

  afterEach(async () => {
    for (const r of runners.splice(0)) {
      await r.stop();
      removeHome(r.home);
    }
  });

  it.each([
    [[["web", false]], ["web"]],
    [[["web", false], ["browser", false], ["agent", false]], ["agent", "browser", "web"]],
    [[["web", false], ["web", false]], ["web"]],
    [[["web", false], ["browser", false], ["web", true]], ["browser"]],
    [[["gateway", false], ["gateway", true], ["visualize", false]], ["visualize"]],
  ] as Array<[Array<[string, boolean]>, string[]]>)("%j leaves %j disabled, read back after a restart", async (steps, disabled) => {
    const first = start();
    const switches = switchesOn(first);
    await switches.load();
    for (const [id, on] of steps) await switches.setEnabled(id, on);
    expect(fileOf(first)).toEqual({ disabled });
    expect(switches.disabledGroups()).toEqual(disabled);
    await first.stop();

    const again = switchesOn(start(first.home));
    await again.load();
    expect(again.disabledGroups()).toEqual(disabled);
    for (const g of ["fs", "shell", "meta", "memory"]) expect(again.isEnabled(g)).toBe(true);
    for (const g of disabled) expect(again.isEnabled(g)).toBe(false);
    expect(again.isEnabled("image")).toBe(disabled.includes("image") ? false : true);
  });

  it("refuses to switch off a base group or an unknown group, and leaves the file alone", async () => {
    const r = start();
    const switches = switchesOn(r);
    await switches.setEnabled("web", false);
    await expect(switches.setEnabled("shell", false)).rejects.toThrow(t("runtime:toolGroups.baseRequired"));
    await expect(switches.setEnabled("nonsense", false)).rejects.toThrow("unknown tool group: nonsense");
    await switches.setEnabled("fs", true);
    expect(fileOf(r)).toEqual({ disabled: ["web"] });
    expect(switches.isEnabled("nonsense")).toBe(false);
  });

  it("tells listeners after each change and keeps the list when a write fails", async () => {
    const r = start();
    const heard: string[][] = [];
    const good = switchesOn(r);
    good.subscribe((d) => heard.push([...d]));
    await good.setEnabled("web", false);
    await good.setEnabled("lsp", false);
    expect(heard.at(-1)).toEqual(["lsp", "web"]);

    const broken = new ToolGroupSwitches(() => failingWrites(kvDisabledSource(createNativeAdapter(r.invoke))));
    await broken.load();
    await expect(broken.setEnabled("mcp", false)).rejects.toThrow("disk full");
    expect(broken.disabledGroups()).toEqual(["lsp", "web"]);
    expect(fileOf(r)).toEqual({ disabled: ["lsp", "web"] });
  });

  it("reads a hand-edited file: base groups and duplicates dropped, sorted", async () => {
    const r = start();
    const doc = await createNativeAdapter(r.invoke).kv.load(TOOL_GROUPS_FILE, { autoSave: false });
    await doc.set("disabled", ["web", "shell", 7, "agent", "web"]);
    await doc.save();
    const switches = switchesOn(r);
    await switches.load();
    expect(switches.disabledGroups()).toEqual(["agent", "web"]);
    expect(switches.isEnabled("shell")).toBe(true);
  });

  it("a remote provider takes the place of the file until it is removed", async () => {
    const r = start();
    const switches = switchesOn(r);
    await switches.setEnabled("web", false);
    let remote: string[] = ["board"];
    await switches.installProvider({ read: async () => remote, write: async (list) => void (remote = [...list]) });
    expect(switches.disabledGroups()).toEqual(["board"]);
    await switches.setEnabled("agent", false);
    expect(remote).toEqual(["agent", "board"]);
    expect(fileOf(r)).toEqual({ disabled: ["web"] });
    await switches.installProvider(null);
    expect(switches.disabledGroups()).toEqual(["web"]);
  });
});
