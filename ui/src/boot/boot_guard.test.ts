// @vitest-environment jsdom
// The start-up watchdog script (public/boot-guard.js) in a DOM, with fake timers.
import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const SOURCE = readFileSync(`${process.cwd()}/public/boot-guard.js`, "utf8");
type GuardWindow = Window & { __VEK_AGENT_BOOTED__?: boolean; __VEK_AGENT_BOOT_GUARD__?: boolean };

function install(): void {
  new Function(SOURCE)();
}

const page = () => document.getElementById("vek-boot-failure");
const lines = () => document.getElementById("vek-boot-errors")?.textContent;

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = "";
  localStorage.clear();
  const w = window as GuardWindow;
  delete w.__VEK_AGENT_BOOTED__;
  delete w.__VEK_AGENT_BOOT_GUARD__;
});

afterEach(() => {
  vi.useRealTimers();
});

describe("start-up watchdog", () => {
  it("shows a caught error after ten seconds, not before", () => {
    install();
    window.dispatchEvent(new ErrorEvent("error", { message: "boom", filename: "vek://localhost/assets/app.js", lineno: 7 }));
    vi.advanceTimersByTime(9900);
    expect(page()).toBeNull();
    vi.advanceTimersByTime(200);
    expect(page()?.querySelector("h1")?.textContent).toMatch(/couldn't start|没能启动起来/);
    expect(lines()).toBe("boom (vek://localhost/assets/app.js:7)");
    const stored = JSON.parse(localStorage.getItem("vek-agent.bootFailure")!);
    expect(stored.errors).toEqual(["boom (vek://localhost/assets/app.js:7)"]);
  });

  it("times out after thirty seconds without an error", () => {
    install();
    vi.advanceTimersByTime(29000);
    expect(page()).toBeNull();
    vi.advanceTimersByTime(1100);
    expect(lines()).toBe("startup timed out (no error caught)");
  });

  it("does nothing once booted, and a second copy does nothing", () => {
    install();
    install();
    (window as GuardWindow).__VEK_AGENT_BOOTED__ = true;
    window.dispatchEvent(new ErrorEvent("error", { message: "late" }));
    vi.advanceTimersByTime(31000);
    expect(page()).toBeNull();
    expect(document.querySelectorAll("#vek-boot-failure")).toHaveLength(0);
  });

  it("keeps at most ten errors of at most 400 characters", () => {
    install();
    for (let i = 0; i < 12; i++) window.dispatchEvent(new ErrorEvent("error", { message: `e${i}` + "x".repeat(500) }));
    vi.advanceTimersByTime(10001);
    const shown = lines()!.split("\n");
    expect(shown).toHaveLength(10);
    expect(shown[0]).toHaveLength(400);
  });

  it("names rejected promises by error name and message", () => {
    install();
    const event = new Event("unhandledrejection") as Event & { reason: unknown };
    event.reason = new TypeError("x is not a function");
    window.dispatchEvent(event);
    vi.advanceTimersByTime(10001);
    expect(lines()).toBe("TypeError: x is not a function");
  });
});
