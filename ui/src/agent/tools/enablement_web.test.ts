// @vitest-environment jsdom
// Outside the application shell the switches live in the page's local storage.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { LOCAL_DISABLED_KEY, ToolGroupSwitches } from "./index";

beforeAll(async () => {
  await initI18n();
});

beforeEach(() => localStorage.clear());

describe("switches on a plain web page", () => {
  it.each([
    [null, [["web", false]], ["web"]],
    ['["video","web"]', [["image", false], ["video", true]], ["image", "web"]],
    ["not json", [["board", false]], ["board"]],
  ] as Array<[string | null, Array<[string, boolean]>, string[]]>)("stored %s, then %j, keeps %j", async (stored, steps, disabled) => {
    if (stored !== null) localStorage.setItem(LOCAL_DISABLED_KEY, stored);
    const switches = new ToolGroupSwitches();
    for (const [id, on] of steps) await switches.setEnabled(id, on);
    expect(JSON.parse(localStorage.getItem(LOCAL_DISABLED_KEY)!)).toEqual(disabled);
    const again = new ToolGroupSwitches();
    await again.load();
    expect(again.disabledGroups()).toEqual(disabled);
  });
});
