// @vitest-environment jsdom
// The mount-all signal and the elapsed-time hook in a real DOM.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MOUNT_ALL_MESSAGES_EVENT, mountAllMessagesActive, onMountAllMessages, requestMountAllMessages } from "./mount_all";
import { elapsedSince, useElapsed } from "./use_elapsed";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("mount-all signal", () => {
  it("fires the window event and counts holders until each releases", () => {
    const heard: string[] = [];
    const stop = onMountAllMessages(() => heard.push("mount"));
    window.addEventListener(MOUNT_ALL_MESSAGES_EVENT, () => heard.push("raw"), { once: true });
    expect(mountAllMessagesActive()).toBe(false);
    const findInPage = requestMountAllMessages();
    const print = requestMountAllMessages();
    expect(heard).toEqual(["mount", "raw", "mount"]);
    findInPage();
    findInPage();
    expect(mountAllMessagesActive()).toBe(true);
    print();
    expect(mountAllMessagesActive()).toBe(false);
    stop();
    requestMountAllMessages()();
    expect(heard.length).toBe(3);
  });
});

describe("elapsed text", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(100_000);
  });
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it.each([
    [0, "0s"],
    [59_999, "59s"],
    [75_000, "1m15s"],
  ])("%i ms", (ms, text) => {
    expect(elapsedSince(0, ms)).toBe(text);
  });

  function Timer({ start, end }: { start: number; end?: number }) {
    return <span>{useElapsed(start, end)}</span>;
  }

  it("counts up every second while running and stays put once ended", async () => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    await act(async () => root.render(<Timer start={100_000 - 58_000} />));
    expect(host.textContent).toBe("58s");
    await act(async () => void vi.advanceTimersByTime(2000));
    expect(host.textContent).toBe("1m00s");
    await act(async () => root.render(<Timer start={100_000 - 58_000} end={100_000 + 17_000} />));
    expect(host.textContent).toBe("1m15s");
    await act(async () => void vi.advanceTimersByTime(5000));
    expect(host.textContent).toBe("1m15s");
    expect(vi.getTimerCount()).toBe(0);
    await act(async () => root.unmount());
  });
});
