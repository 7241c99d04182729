// The backend records the account screens read: sign-ins for the devices dialog (whatever the
// field names, with their texts) and the starter tasks with their claims.
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../../i18n";
import { deviceLabel, lastActiveText, loginRows, methodName, timeOf } from "./login_sessions";
import { claimResult, starterTasks } from "./starter_tasks";

beforeAll(async () => {
  await initI18n();
});

describe("sign-ins", () => {
  const answer = {
    items: [
      { sid: "s1", device_name: "Ann's Linux", client: "Vek Agent", platform: "linux", app_version: "1.5.1", last_active_at: 1_700_000_000, last_ip: "10.0.0.1", last_region: "Berlin", created_at: 1_690_000_000_000, ip: "10.0.0.2", region: "Paris", method: "password", current: true },
      { sid: "s2", method: "carrier-pigeon" },
      { device_name: "no sid" },
      "junk",
    ],
  };

  it("reads rows with a session id, times in seconds or milliseconds", () => {
    const rows = loginRows(answer);
    expect(rows.map((r) => r.sid)).toEqual(["s1", "s2"]);
    expect(rows[0]).toMatchObject({ lastActive: 1_700_000_000_000, signedIn: 1_690_000_000_000, current: true, firstRegion: "Paris" });
    expect(loginRows([{ sid: "x" }])).toHaveLength(1);
    expect(loginRows(null)).toEqual([]);
    expect(timeOf("2026-01-02T00:00:00Z")).toBe(Date.parse("2026-01-02T00:00:00Z"));
    expect(timeOf(0)).toBeNull();
  });

  it("labels the device, the method and the last activity", () => {
    const [known, unknown] = loginRows(answer);
    expect(deviceLabel(known)).toBe("Ann's Linux (Vek Agent · linux)");
    expect(deviceLabel(unknown)).toBe("Unknown device");
    expect(methodName("app_token")).toBe("QR code / web authorization");
    expect(methodName(unknown.method)).toBe("Unknown method");
    const now = 10_000_000_000;
    expect(lastActiveText(now - 119_000, now)).toBe("just now");
    expect(lastActiveText(now - 5 * 60_000, now)).toBe("5 min ago");
    expect(lastActiveText(now - 3 * 3600_000, now)).toBe("3 h ago");
    expect(lastActiveText(now - 2 * 86400_000, now)).toBe(new Date(now - 2 * 86400_000).toLocaleString());
  });
});

describe("starter tasks", () => {
  it("keeps known tasks in stage order with their state", () => {
    const tasks = starterTasks({
      tasks: [
        { key: "consume", stage: "deep", status: "todo", reward: 500 },
        { task_key: "login", stage: "start", status: "claimed", settle: "settled", credits: "100" },
        { key: "secret_bonus", stage: "start", status: "done" },
        { key: "first_chat", stage: "start", status: "done", blocked: "device_taken" },
        { key: "three_models", stage: "multi", status: "claimed" },
      ],
    });
    expect(tasks.map((t) => [t.key, t.status, t.settle, t.reward, t.blocked])).toEqual([
      ["login", "claimed", "settled", 100, null],
      ["first_chat", "done", null, null, "device_taken"],
      ["three_models", "claimed", "pending", null, null],
      ["consume", "todo", null, 500, null],
    ]);
    expect(starterTasks(null)).toEqual([]);
  });

  it("reads a claim's settlement", () => {
    expect(claimResult({ settle: "settled", credits: 300 })).toEqual({ settle: "settled", credits: 300 });
    expect(claimResult({})).toEqual({ settle: "pending", credits: null });
  });
});
