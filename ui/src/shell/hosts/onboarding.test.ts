// First-run prompts over the real settings store (in-memory storage): a new user's theme
// default, the legacy user's quiet completion, the Codex suggestion offered once and never to
// a Codex user, and the notification permission asked once after the pause while visible.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createSettingsStore } from "../../stores/settings";
import { codexSuggestion, NOTIFICATION_REQUEST_DELAY_MS, scheduleNotificationRequest, settleThemeOnboarding } from "./onboarding";

function storeWith(patch: Record<string, unknown>) {
  const memory = new Map<string, string>();
  const s = createSettingsStore(() => ({ getItem: (k: string) => memory.get(k) ?? null, setItem: (k: string, v: string) => void memory.set(k, v), removeItem: (k: string) => void memory.delete(k) }) as never);
  s.store.set(patch as never);
  return s;
}

describe("theme onboarding", () => {
  it.each([
    [{ themeOnboarding: "new", theme: "light", visualTheme: "workbench" }, { themeOnboarding: "done", theme: "dark", visualTheme: "codex" }],
    [{ themeOnboarding: "legacy", theme: "light", visualTheme: "workbench" }, { themeOnboarding: "done", theme: "light", visualTheme: "workbench" }],
    [{ themeOnboarding: "done", theme: "light", visualTheme: "liquid-glass" }, { themeOnboarding: "done", theme: "light", visualTheme: "liquid-glass" }],
  ])("%j settles as %j", (before, after) => {
    const s = storeWith(before);
    settleThemeOnboarding(s);
    expect(s.store.get()).toMatchObject(after);
  });

  it("suggests Codex once, and never to a user already on it", () => {
    const s = storeWith({ themeOnboarding: "done", codexNudge: "pending", visualTheme: "workbench" });
    expect(codexSuggestion(s)).toBe("workbench");
    expect(s.store.get().codexNudge).toBe("shown");
    expect(codexSuggestion(s)).toBeNull();
    s.finishCodexNudge(true);
    expect(s.store.get()).toMatchObject({ codexNudge: "done", visualTheme: "codex" });

    const codex = storeWith({ themeOnboarding: "done", codexNudge: "pending", visualTheme: "codex" });
    expect(codexSuggestion(codex)).toBeNull();
    expect(codex.store.get().codexNudge).toBe("done");

    const early = storeWith({ themeOnboarding: "new", codexNudge: "pending", visualTheme: "workbench" });
    expect(codexSuggestion(early)).toBeNull();
    expect(early.store.get().codexNudge).toBe("pending");
  });
});

describe("notification permission", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ["prompt", true, 1],
    ["granted", true, 0],
    ["denied", true, 0],
    ["prompt", false, 0],
  ])("permission %s, visible %s: %i requests", async (state, visible, requests) => {
    const request = vi.fn(async () => "granted");
    scheduleNotificationRequest({ permission: async () => state, request, visible: () => visible });
    await vi.advanceTimersByTimeAsync(NOTIFICATION_REQUEST_DELAY_MS - 1);
    expect(request).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(request).toHaveBeenCalledTimes(requests);
  });

  it("asks nothing once cancelled", async () => {
    const request = vi.fn(async () => "granted");
    const cancel = scheduleNotificationRequest({ permission: async () => "prompt", request, visible: () => true });
    cancel();
    await vi.advanceTimersByTimeAsync(NOTIFICATION_REQUEST_DELAY_MS * 2);
    expect(request).not.toHaveBeenCalled();
  });
});
