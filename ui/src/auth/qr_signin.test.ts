// QR sign-in against the fake backend started here: the desktop flow's events and results
// (the phone's scan, approval and rejection sent by the test), its expiry, failure counting,
// the refused poll, and reading sign-in codes on the phone side. A virtual clock stands in for
// the poll interval so the flow runs at network speed.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ApiClient } from "../api/client";
import { initI18n } from "../i18n";
import {
  QR_EXPIRY_GRACE_MS, QR_MAX_POLL_FAILURES, QR_POLL_INTERVAL_MS, displayCode, normaliseQrCode, readPastedCode, sessionUrl, startQrSignIn,
  type QrClock, type QrEvent,
} from "./qr_signin";
import { memorySecrets, SecretStore } from "./secrets";
import { AuthService } from "./service";
import { fakeContract as contract, startFakeBackend, type FakeBackend } from "../test_support/fake_backend";

const F = contract.flows;
const S = contract.signIn;
const SITE = "https://site.example/";

let server: FakeBackend;
let base = "";

beforeAll(async () => {
  await initI18n();
  server = await startFakeBackend({ signIn: true });
  base = server.base;
});

afterAll(() => {
  server?.stop();
});

const post = (path: string, body: unknown) => fetch(base + path, { method: "POST", body: JSON.stringify(body) }).then((r) => r.json());
const script = (body: unknown) => post(F.scriptPath, body);
const client = (b = () => base) => new ApiClient({ fetch: (i, init) => fetch(i, init), base: b, language: () => "en-US" });

beforeEach(async () => {
  await post("/user/logout", {});
  await script({ reset: true });
  await fetch(base + contract.requestLog.path, { method: "DELETE" });
});

// Time moves only when the flow sleeps; `onSleep` lets the test act as the phone between polls.
function virtualClock(onSleep: (now: number) => void | Promise<void> = () => {}): QrClock & { t: number } {
  const clock = {
    t: 1_000_000,
    now: () => clock.t,
    sleep: async (ms: number, signal: AbortSignal) => {
      if (signal.aborted) throw new Error("aborted");
      clock.t += ms;
      await onSleep(clock.t);
      if (signal.aborted) throw new Error("aborted");
    },
  };
  return clock;
}

function run(clock: QrClock, options: { signal?: AbortSignal; site?: string; c?: ApiClient; onEvent?: (e: QrEvent) => void } = {}) {
  const events: QrEvent[] = [];
  const service = new AuthService(client(), new SecretStore(memorySecrets()));
  const tokens: string[] = [];
  const result = startQrSignIn({
    client: options.c ?? client(),
    signIn: (token) => {
      tokens.push(token);
      return service.loginWithAppToken(token);
    },
    site: options.site ?? SITE,
    requester: { platform: "linux", device_name: "This Linux machine", app_version: "1.5.1" },
    onEvent: (e) => {
      events.push(e);
      options.onEvent?.(e);
    },
    signal: options.signal ?? new AbortController().signal,
    clock,
  });
  return { events, tokens, result };
}

const kinds = (events: QrEvent[]) =>
  events.map((e) => (e.type === "status" ? `status:${e.status}` : e.type === "poll-error" ? `poll-error:${e.count}` : e.type));

async function polls(): Promise<number> {
  const seen: Array<{ path: string }> = await (await fetch(base + contract.requestLog.path)).json();
  return seen.filter((r) => r.path === "/user/qr-auth/poll").length;
}

describe("QR sign-in, desktop side", () => {
  it("pending, scanned, approved: signs in with the token and ends done", async () => {
    let step = 0;
    const clock = virtualClock(async () => {
      step++;
      if (step === 2) await post("/user/qr-auth/scan", { code: F.qrCode });
      if (step === 4) await post("/user/qr-auth/approve", { code: F.qrCode });
    });
    const { events, tokens, result } = run(clock);
    expect(await result).toBe("done");
    expect(kinds(events)).toEqual(["created", "status:pending", "status:scanned", "approved", "done"]);
    expect(tokens).toEqual([S.appToken]);
    const created = events[0] as Extract<QrEvent, { type: "created" }>;
    expect(created.session).toEqual({
      code: F.qrCode, displayCode: "ABCD-2345", url: `https://site.example/qr?c=${F.qrCode}`, expiresAt: 1_000_000 + F.qrExpiresIn * 1000,
    });
    const user = await client().call("/user/info");
    expect(user).toMatchObject({ id: 7 });
    const create = (await (await fetch(base + contract.requestLog.path)).json()).find((r: { path: string }) => r.path === "/user/qr-auth/create");
    expect(JSON.parse(create.body)).toEqual({ platform: "linux", device_name: "This Linux machine", app_version: "1.5.1" });
  });

  it("a session that stays scanned ends expired 5 s after its life, not at it", async () => {
    await script({ qrExpiresIn: 1 });
    const seenAt: number[] = [];
    const clock = virtualClock(async (now) => {
      seenAt.push(now);
      if (seenAt.length === 1) await post("/user/qr-auth/scan", { code: F.qrCode });
    });
    const { events, result } = run(clock);
    expect(await result).toBe("expired");
    expect(kinds(events)).toEqual(["created", "status:scanned", "expired"]);
    const expiresAt = 1_000_000 + 1000;
    // Polls at +2 s, +4 s, +6 s (life plus exactly 5 s: still waiting) and +8 s.
    expect(seenAt.map((t) => t - 1_000_000)).toEqual([2000, 4000, 6000, 8000]);
    expect(seenAt[2]).toBe(expiresAt + QR_EXPIRY_GRACE_MS);
    expect(await polls()).toBe(4);
  });

  it(`${QR_MAX_POLL_FAILURES} failed polls in a row are fatal; a success in between resets the count`, async () => {
    const fail = { code: -1, msg: "boom", status: 500 };
    await script({ qrPoll: [...Array(7).fill(fail), "pending", ...Array(8).fill(fail)] });
    const { events, result } = run(virtualClock());
    expect(await result).toBe("fatal");
    const counts = [1, 2, 3, 4, 5, 6, 7].map((n) => `poll-error:${n}`);
    expect(kinds(events)).toEqual(["created", ...counts, "status:pending", ...counts, "fatal"]);
    expect(await polls()).toBe(16);
  });

  it("a poll refused with code -5 is fatal at once", async () => {
    await script({ qrPoll: [{ code: -5, msg: "", status: 403 }] });
    const { events, result } = run(virtualClock());
    expect(await result).toBe("fatal");
    expect(kinds(events)).toEqual(["created", "fatal"]);
    expect((events[1] as Extract<QrEvent, { type: "fatal" }>).error.message).toBe("You do not have permission for this action");
    expect(await polls()).toBe(1);
  });

  it.each([
    ["rejected on the phone", "reject", "rejected", ["created", "status:pending", "rejected"]],
    ["expired by the server", "script:expired", "expired", ["created", "status:pending", "expired"]],
    ["an unknown status", "script:weird", "fatal", ["created", "status:pending", "fatal"]],
  ])("%s", async (_, action, want, sequence) => {
    let step = 0;
    const clock = virtualClock(async () => {
      if (++step !== 2) return;
      if (action === "reject") await post("/user/qr-auth/reject", { code: F.qrCode });
      else await script({ qrPoll: [action.slice("script:".length)] });
    });
    const { events, result } = run(clock);
    expect(await result).toBe(want);
    expect(kinds(events)).toEqual(sequence);
    if (want === "fatal") expect((events.at(-1) as Extract<QrEvent, { type: "fatal" }>).error.message).toBe("unknown qr auth status: weird");
  });

  it("aborting while waiting ends the flow without further events", async () => {
    const abort = new AbortController();
    const clock = virtualClock((now) => {
      if (now >= 1_000_000 + 2 * QR_POLL_INTERVAL_MS) abort.abort();
    });
    const { events, result } = run(clock, { signal: abort.signal });
    expect(await result).toBe("aborted");
    expect(kinds(events)).toEqual(["created", "status:pending"]);
  });

  it("an unreachable backend fails the creation", async () => {
    const closed = client(() => "http://127.0.0.1:1");
    const { events, result } = run(virtualClock(), { c: closed });
    expect(await result).toBe("fatal");
    expect(kinds(events)).toEqual(["fatal"]);
  });

  it("session address and display code", () => {
    expect(sessionUrl("https://site.example///", "AB CD")).toBe("https://site.example/qr?c=AB%20CD");
    expect(displayCode("WXYZ2345")).toBe("WXYZ-2345");
  });
});

describe("sign-in codes on the phone side", () => {
  it.each([
    ["abcd-2345", "ABCD2345"],
    ["  ab0d-1x23 ", "ABODIX23"],
    ["ab_cd 23-45", "ABCD2345"],
    ["ABCD2345", "ABCD2345"],
    ["wx\tyz\n2345", "WXYZ2345"],
  ])("%j normalises to %s", (text, want) => {
    expect(normaliseQrCode(text)).toBe(want);
  });

  it.each([
    ["ab0d-1x23", { kind: "code", code: "ABODIX23" }],
    ["https://site.example/qr/?c=abcd-2345", { kind: "code", code: "ABCD2345" }],
    ["http://site.example/qr?c=wxyz%202345", { kind: "code", code: "WXYZ2345" }],
    ["vekagent://share/sh-1", { kind: "share", id: "sh-1" }],
    ["https://example.com/login?c=ABCD2345", { kind: "foreign" }],
    ["https://site.example/qr?c=AB", { kind: "foreign" }],
    ["ABC-23", { kind: "short" }],
    ["ABCD23456", { kind: "foreign" }],
    ["ABCD234!", { kind: "foreign" }],
  ])("%s reads as %j", (text, want) => {
    expect(readPastedCode(text)).toEqual(want);
  });
});
