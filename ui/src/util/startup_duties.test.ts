// Phone auto-reattach and the conversation share input against small in-memory sources.
import { describe, expect, it } from "vitest";
import { startPhoneAutoReattach, type ReattachDeps } from "./phone_reattach";
import { conversationShareInput, type ShareSources } from "./share_input";

function phone(over: Partial<ReattachDeps> & { signedIn?: () => boolean } = {}) {
  const entered: string[] = [];
  const listeners = new Set<() => void>();
  let lists = 0;
  const deps: ReattachDeps = {
    isPhone: true,
    signedIn: () => true,
    localMode: () => true,
    lastDeviceId: () => "pc-1",
    listDevices: async () => (lists++, [{ deviceId: "pc-2" }, { deviceId: "pc-1" }]),
    enterRemoteMode: async (id) => void entered.push(id),
    onSignInChange: (l) => (listeners.add(l), () => listeners.delete(l)),
    ...over,
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const fire = async () => {
    for (const l of [...listeners]) l();
    await settle();
  };
  return { deps, entered, listeners, fire, settle, lists: () => lists };
}

describe("phone auto-reattach", () => {
  it.each([
    ["signed in, local, device listed", {}, ["pc-1"]],
    ["not a phone", { isPhone: false }, []],
    ["device no longer listed", { listDevices: async () => [{ deviceId: "pc-9" }] }, []],
    ["no last device", { lastDeviceId: () => null }, []],
    ["already in remote mode", { localMode: () => false }, []],
  ])("%s", async (_name, over, entered) => {
    const p = phone(over);
    startPhoneAutoReattach(p.deps);
    await p.settle();
    expect(p.entered).toEqual(entered);
  });

  it("waits for sign-in, then runs once", async () => {
    let signedIn = false;
    const p = phone({ signedIn: () => signedIn });
    startPhoneAutoReattach(p.deps);
    await p.settle();
    expect(p.entered).toEqual([]);
    signedIn = true;
    await p.fire();
    await p.fire();
    expect(p.entered).toEqual(["pc-1"]);
    expect(p.lists()).toBe(1);
    expect(p.listeners.size).toBe(0);
  });

  it("a device list that fails is tried again on the next sign-in change", async () => {
    let fail = true;
    const p = phone({ listDevices: async () => (fail ? Promise.reject(new Error("offline")) : [{ deviceId: "pc-1" }]) });
    startPhoneAutoReattach(p.deps);
    await p.settle();
    expect(p.entered).toEqual([]);
    fail = false;
    await p.fire();
    expect(p.entered).toEqual(["pc-1"]);
  });
});

type Msg = { id: string; text: string };
type Tool = { id: string; messageId: string; slim?: boolean };

function sources(memory: ReturnType<ShareSources<Msg, Tool>["inMemory"]>) {
  const asked: string[] = [];
  const s: ShareSources<Msg, Tool> = {
    inMemory: () => memory,
    fromRepository: async (id) => (asked.push(`repo ${id}`), { title: "Stored", model: "m1", messages: [{ id: "r1", text: "x" }], toolEvents: [] }),
    olderFromRepository: async (id, before) => {
      asked.push(`older ${id} ${before}`);
      return { messages: [{ id: "o1", text: "old" }, { id: "o2", text: "old2" }], toolEvents: [{ id: "t0", messageId: "o1", slim: true }] };
    },
  };
  return { s, asked };
}

describe("conversation share input", () => {
  it("not in memory: from the repository", async () => {
    const { s, asked } = sources(null);
    expect(await conversationShareInput("c1", s)).toMatchObject({ title: "Stored", messages: [{ id: "r1" }] });
    expect(asked).toEqual(["repo c1"]);
  });

  it("fully in memory: as it is", async () => {
    const { s, asked } = sources({ title: "Live", model: "m2", messages: [{ id: "a", text: "hi" }], toolEvents: [], windowed: false });
    expect(await conversationShareInput("c1", s)).toEqual({ title: "Live", model: "m2", messages: [{ id: "a", text: "hi" }], toolEvents: [] });
    expect(asked).toEqual([]);
  });

  it("a window in memory: older messages and slim tool records come first", async () => {
    const { s, asked } = sources({
      title: "Live", model: "m2", windowed: true,
      messages: [{ id: "a", text: "in memory" }, { id: "b", text: "new" }],
      toolEvents: [{ id: "t1", messageId: "b" }],
    });
    const input = await conversationShareInput("c1", s);
    expect(asked).toEqual(["older c1 a"]);
    expect(input.messages.map((m) => `${m.id}:${m.text}`)).toEqual(["o1:old", "o2:old2", "a:in memory", "b:new"]);
    expect(input.toolEvents.map((t) => t.id)).toEqual(["t0", "t1"]);
  });
});
