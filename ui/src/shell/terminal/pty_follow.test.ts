import { describe, expect, it } from "vitest";
import { base64OfText, bytesOfBase64, isTerminalReply, PtyFollower, type PtyAttachAnswer, type PtyLink, type PtyReadAnswer } from "./pty_follow";
import { dataEvent } from "./terminal_io";
import { keyAction } from "./terminal_view";

const enc = (s: string) => new TextEncoder().encode(s);
const dec = (b: Uint8Array) => new TextDecoder().decode(b);

// A terminal's output as the native side holds it: the whole byte stream, read from any
// position still held, and attached as a snapshot of it.
function fakeTerminal(output: string, held = 0) {
  const calls: string[] = [];
  const link: PtyLink = {
    attach: async (): Promise<PtyAttachAnswer> => {
      calls.push("attach");
      return { snapshot: enc(`[snap]${output}`), seq: output.length, cols: 80, rows: 24, title: "", finished: false, exitCode: null };
    },
    read: async (_id, since): Promise<PtyReadAnswer> => {
      calls.push(`read ${since}`);
      if (since < held) return { data: new Uint8Array(0), seq: output.length, reset: true, finished: false, exitCode: null };
      return { data: enc(output.slice(since)), seq: output.length, reset: false, finished: false, exitCode: null };
    },
  };
  const shown: string[] = [];
  const sink = { reset: () => shown.push("<reset>"), write: (b: Uint8Array) => void shown.push(dec(b)) };
  return {
    calls, shown, link, sink,
    emit: (more: string) => {
      output += more;
    },
    drop: (to: number) => {
      held = to;
    },
    event: (from: number, to: number, skipped = 0) => ({ runId: "r1", seq: to, data: enc(output.slice(from, to)), skipped }),
  };
}

describe("following a terminal", () => {
  it("attaches from a snapshot, then shows events in order", async () => {
    const t = fakeTerminal("ab");
    const f = new PtyFollower("r1", t.link, t.sink);
    await f.start();
    t.emit("cdef");
    await Promise.all([f.onData(t.event(2, 4)), f.onData(t.event(4, 6))]);
    expect(t.shown).toEqual(["<reset>", "[snap]ab", "cd", "ef"]);
    expect(f.position).toBe(6);
  });

  it("a missed event is read from the known position before the new data is shown", async () => {
    const t = fakeTerminal("ab");
    const f = new PtyFollower("r1", t.link, t.sink);
    await f.start();
    t.emit("cdef");
    await f.onData(t.event(4, 6));
    expect(t.calls).toEqual(["attach", "read 2"]);
    expect(t.shown.slice(2)).toEqual(["cdef"]);
    // The event that was missed arrives late: already shown.
    await f.onData(t.event(2, 4));
    expect(t.shown.slice(2)).toEqual(["cdef"]);
  });

  it("bytes the sender skipped are let go; an overlap with what is known is cut off", async () => {
    const t = fakeTerminal("ab");
    const f = new PtyFollower("r1", t.link, t.sink);
    await f.start();
    t.emit("cdefgh");
    await f.onData(t.event(4, 6, 2));
    await f.onData(t.event(5, 8));
    expect(t.calls).toEqual(["attach"]);
    expect(t.shown.slice(2)).toEqual(["ef", "gh"]);
  });

  it("a read that answers reset attaches again from a fresh snapshot", async () => {
    const t = fakeTerminal("ab");
    const f = new PtyFollower("r1", t.link, t.sink);
    await f.start();
    t.emit("cdef");
    t.drop(4);
    await f.onData(t.event(5, 6));
    expect(t.calls).toEqual(["attach", "read 2", "attach"]);
    expect(t.shown.slice(2)).toEqual(["<reset>", "[snap]abcdef"]);
    expect(f.position).toBe(6);
  });

  it("the periodic read brings what events did not; other runs' events are ignored", async () => {
    const t = fakeTerminal("ab");
    const f = new PtyFollower("r1", t.link, t.sink);
    await f.start();
    t.emit("xyz");
    await f.onData({ runId: "other", seq: 9, data: enc("zz"), skipped: 0 });
    await f.poll();
    await f.poll();
    expect(t.shown.slice(2)).toEqual(["xyz"]);
  });

  it("a failing attach is reported, and a stopped follower shows nothing more", async () => {
    const errors: unknown[] = [];
    const t = fakeTerminal("ab");
    const f = new PtyFollower("r1", { ...t.link, attach: async () => Promise.reject(new Error("NOT_FOUND: no terminal for r1")) }, t.sink, (e) => errors.push(e));
    await f.start();
    expect(String(errors[0])).toContain("no terminal");
    const g = new PtyFollower("r1", t.link, t.sink);
    g.stop();
    await g.start();
    expect(t.shown).toEqual([]);
  });
});

describe("bytes and input", () => {
  it("round-trips text through base64, beyond the chunk size", () => {
    const text = "héllo ✓ ".repeat(9000);
    expect(dec(bytesOfBase64(base64OfText(text)))).toBe(text);
    expect(bytesOfBase64("")).toEqual(new Uint8Array(0));
    expect(bytesOfBase64(null)).toEqual(new Uint8Array(0));
  });

  it("reads pty-data events", () => {
    expect(dataEvent({ runId: "r", seq: 4, data: "aGk=", skipped: 1 })).toEqual({ runId: "r", seq: 4, data: enc("hi"), skipped: 1 });
    expect(dataEvent({ runId: "r" })).toBeNull();
    expect(dataEvent("x")).toBeNull();
  });

  it.each([
    ["\x1b[?1;2c", true], ["\x1b[>0;276;0c", true], ["\x1b[12;40R", true], ["\x1b[0n", true],
    ["\x1b]11;rgb:1c1c/1c1c/1e1e\x1b\\", true], ["\x1b]10;rgb:e0e0/e0e0/e0e0\x07", true],
    ["a", false], ["\r", false], ["\x1b[A", false], ["\x1b", false], ["\x03", false], ["ls -l\r", false],
  ])("terminal reply %j: %s", (data, reply) => {
    expect(isTerminalReply(data)).toBe(reply);
  });

  const key = (k: string, mods: Partial<KeyboardEvent> = {}) => ({ type: "keydown", key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
  it.each<[string, ReturnType<typeof key>, boolean, ReturnType<typeof keyAction>]>([
    ["Ctrl+C over a selection copies", key("c", { ctrlKey: true }), true, "copy"],
    ["Ctrl+C without one interrupts the program", key("c", { ctrlKey: true }), false, null],
    ["Cmd+C copies", key("c", { metaKey: true }), true, "copy"],
    ["Ctrl+Shift+C copies", key("C", { ctrlKey: true, shiftKey: true }), false, "copy"],
    ["Ctrl+K clears", key("k", { ctrlKey: true }), false, "clear"],
    ["Ctrl+V pastes", key("v", { ctrlKey: true }), false, "paste"],
    ["Ctrl+Shift+V pastes", key("V", { ctrlKey: true, shiftKey: true }), false, "paste"],
    ["plain keys go to the program", key("k"), false, null],
    ["a key going up is no action", { ...key("c", { ctrlKey: true }), type: "keyup" }, true, null],
  ])("%s", (_name, e, selection, action) => {
    expect(keyAction(e, selection)).toBe(action);
  });
});
