// @vitest-environment jsdom
// The live browser view: nothing until a frame comes, the newest frame asked for with the last
// seen number, the pause the driver waits on, and the finished state after the run.
import { act } from "react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { browserHold } from "../agent/browser/live_view";
import { initI18n } from "../i18n";
import { mountPerTest, root } from "../test_support/dom";
import { LIVE_POLL_MS, LiveBrowserView } from "./live_browser_view";

beforeAll(async () => {
  await initI18n();
});
afterEach(() => browserHold().set(false));
mountPerTest();

const wait = (ms: number) => act(() => new Promise<void>((r) => setTimeout(r, ms)));
const q = (s: string) => document.querySelector<HTMLElement>(s);

describe("live browser view", () => {
  it("shows the newest frame, pauses and resumes the agent, and says when the run finished", async () => {
    const asked: Array<number | null> = [];
    const fronted: Array<string | null> = [];
    const frames = [null, { seq: 4, data: "AAAA", tab: "T9" }, null];
    const frame = async (since: number | null) => (asked.push(since), frames.length ? frames.shift() : null);
    const front = async (tab: string | null) => void fronted.push(tab);
    act(() => root.render(<LiveBrowserView running frame={frame} front={front} />));
    await wait(20);
    expect(q("[data-testid=live-browser]")).toBeNull();
    await wait(LIVE_POLL_MS + 20);
    expect(q("[data-live-status]")!.textContent).toBe("Vek Agent is using the browser");
    expect(q("img")!.getAttribute("src")).toBe("data:image/jpeg;base64,AAAA");
    await wait(LIVE_POLL_MS + 20);
    expect(asked.slice(0, 3)).toEqual([null, null, 4]);
    await act(async () => q("[data-action=hold]")!.click());
    expect(browserHold().held()).toBe(true);
    expect(q("[data-live-status]")!.textContent).toBe("Paused · you can use the browser yourself");
    await act(async () => q("[data-action=front]")!.click());
    expect(fronted).toEqual(["T9"]);
    act(() => root.render(<LiveBrowserView running={false} frame={frame} front={front} />));
    expect(q("[data-live-status]")!.textContent).toBe("Finished · showing the last step");
    expect(browserHold().held()).toBe(false);
  });
});
