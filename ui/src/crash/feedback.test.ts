// Secrets removed before feedback leaves, the conversation snapshot by scope, and the request.
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import type { ChatMessage } from "../agent/chat/types";
import { collectDiagnostics, conversationSnapshot, feedbackRequest, scopeMessages, SNAPSHOT_MAX, snapshotOfChat, type SnapshotMessage } from "./feedback";
import { REDACTED, redactSecrets } from "./redact";

beforeAll(async () => {
  await initI18n();
});

describe("redactSecrets", () => {
  it.each([
    ["Authorization: Bearer abc.def-ghi_123", "Authorization: [redacted]"],
    ["curl -H 'Proxy-Authorization: Basic dXNlcjpwYXNz'", "curl -H 'Proxy-Authorization: [redacted]'"],
    ["token is Bearer eyabcdefgh1234", "token is Bearer [redacted]"],
    ["key sk-proj-AbCdEfGh1234567890xyz", "key [redacted]"],
    ["xai-abcdefghijklmnopqrstuvwx", REDACTED],
    ["github_pat_11ABCDEFG0123456789_abcdefghijklmnop", REDACTED],
    ["ghp_abcdefghijklmnopqrstuvwxyz0123456789", REDACTED],
    ["xoxb-1234567890-abcdef", REDACTED],
    ["AIzaSyA1234567890abcdefghijklmnopqrstuv", REDACTED],
    ["AKIAIOSFODNN7EXAMPLE", REDACTED],
    ["eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U", REDACTED],
    ["-----BEGIN RSA PRIVATE KEY-----\nMIIEow\n-----END RSA PRIVATE KEY-----", REDACTED],
    ["https://user:hunter22@example.com/repo.git", `https://user:${REDACTED}@example.com/repo.git`],
    ['{"api_key": "abcdef123"}', `{"api_key": "${REDACTED}"}`],
    ["OPENAI_API_KEY=abcdefgh", `OPENAI_API_KEY=${REDACTED}`],
    ["password: hunter22", `password: ${REDACTED}`],
    ["db_passwd=s3cret!", `db_passwd=${REDACTED}`],
    ["client_secret=abcdefg", `client_secret=${REDACTED}`],
    ["my_credential: zzzzzz", `my_credential: ${REDACTED}`],
  ])("removes %s", (input, expected) => {
    const out = redactSecrets(input);
    expect(out.text).toBe(expected);
    expect(out.redacted).toBeGreaterThan(0);
  });

  it.each(["token=abc", "the password field is empty", "a normal sentence about keys", "sk-short"])("keeps %s", (input) => {
    expect(redactSecrets(input)).toEqual({ text: input, redacted: 0 });
  });
});

const msgs: SnapshotMessage[] = [
  { key: "u1", role: "user", text: "first" },
  { key: "a1", role: "assistant", text: "one", model: "gpt-x" },
  { key: "u2", role: "user", text: "second", images: 2 },
  { key: "a2", role: "assistant", text: "two", toolCalls: [{ name: "run_shell", summary: "ls" }, { name: "read_file" }] },
  { key: "u3", role: "user", text: "third" },
  { key: "a3", role: "assistant", text: "three", status: "error", error: "boom" },
  { key: "u4", role: "user", text: "fourth" },
  { key: "a4", role: "assistant", text: "", status: "streaming" },
];

describe("conversation snapshot", () => {
  it("covers the scope around the anchor, skipping unfinished messages", () => {
    const keys = (scope: "turn" | "recent" | "session", anchor?: string) => scopeMessages(msgs, scope, anchor).map((m) => m.key);
    expect(keys("turn")).toEqual(["u4"]);
    expect(keys("turn", "a2")).toEqual(["u2", "a2"]);
    expect(keys("turn", "u2")).toEqual(["u2", "a2"]);
    expect(keys("recent", "a3")).toEqual(["u1", "a1", "u2", "a2", "u3", "a3"]);
    expect(keys("recent")).toEqual(["u2", "a2", "u3", "a3", "u4"]);
    expect(keys("session", "a1")).toEqual(["u1", "a1"]);
    expect(scopeMessages([], "turn")).toEqual([]);
  });

  it("writes users and the AI with model, tool calls and failures", () => {
    const { text, count } = conversationSnapshot(scopeMessages(msgs, "session", "a3"));
    expect(count).toBe(6);
    expect(text).toContain("## 我\nfirst");
    expect(text).toContain("## AI（gpt-x）\none");
    expect(text).toContain("## 我\nsecond\n[2 image(s) attached]");
    expect(text).toContain("## AI\n2 tool call(s):\n- run_shell: ls\n- read_file\ntwo");
    expect(text).toContain("three\n[error] boom");
  });

  it("removes secrets and keeps the last 60000 characters of a long one", () => {
    const secret = conversationSnapshot([{ key: "u", role: "user", text: "curl -H 'Authorization: Bearer abcdef123456'" }]);
    expect(secret.text).not.toContain("abcdef123456");
    expect(secret.text).toContain("Authorization: [redacted]");
    expect(secret.redacted).toBe(1);
    const long = conversationSnapshot([{ key: "u", role: "user", text: "a".repeat(70000) + "END" }]);
    expect(long.text.startsWith("（较早的内容已省略）\n")).toBe(true);
    expect(long.text.endsWith("END")).toBe(true);
    expect(long.text.length).toBe("（较早的内容已省略）\n".length + SNAPSHOT_MAX);
  });
});

describe("diagnostics and the request", () => {
  it("collects the platform facts and the last error, cut to 1590 characters", async () => {
    const d = await collectDiagnostics(undefined, null, {
      appVersion: async () => "1.5.1",
      platform: async () => ({ target: "linux", os_version: "Debian 12" }),
      lastRecentError: () => ({ at: "10:00:00", source: "UI", message: "m".repeat(2000) }),
    });
    expect(d.appVersion).toBe("1.5.1");
    expect(d.platform).toBe("linux");
    expect(d.osVersion).toBe("Debian 12");
    expect(d.lastError.startsWith("[10:00:00] UI: mmm")).toBe(true);
    expect(d.lastError.length).toBe(1591);
    const failed = await collectDiagnostics("given", null, { appVersion: async () => "v", platform: () => Promise.reject(new Error("no")), lastRecentError: () => null });
    expect(failed).toMatchObject({ platform: "", osVersion: "", lastError: "given", crashScene: "" });
  });

  it("omits removed items and redacts what it sends", () => {
    const body = feedbackRequest({
      kind: "bug",
      tags: ["wrong", "slow"],
      content: " It broke with password=hunter2222 ",
      contact: "",
      rating: "down",
      diagnostics: { appVersion: "1.5.1", lastError: "Authorization: Bearer abcdefghijk", crashScene: "[Crash scene]" },
      snapshot: { text: "## 我\nhi", count: 1 },
    });
    expect(body).toEqual({
      product: "vek-agent", kind: "bug", content: "It broke with password=[redacted]", app_version: "1.5.1",
      last_error: "Authorization: [redacted]\n\n[Crash scene]", context: "## 我\nhi", message_count: 1, rating: "down", tags: "wrong,slow",
    });
    expect(feedbackRequest({ kind: "feature", tags: ["wrong"], content: "x", contact: " me@x.org ", diagnostics: {} })).toEqual({ product: "vek-agent", kind: "feature", content: "x", contact: "me@x.org" });
  });
});

describe("the conversation as the snapshot reads it", () => {
  it("keeps roles, models, tool names and how a turn ended", () => {
    const chat = [
      { key: "u", role: "user", content: "hi", status: "done", timestamp: 1 },
      { key: "a", role: "assistant", content: "x", status: "done", timestamp: 2, model: "m", process: { agentTools: [{ name: "run_shell", status: "done" }] }, stopped: true },
      { key: "b", role: "assistant", content: "", status: "error", timestamp: 3, error: { code: 1, message: "rate limited" } },
    ] as ChatMessage[];
    const text = conversationSnapshot(snapshotOfChat(chat)).text;
    expect(text).toBe("## 我\nhi\n\n## AI（m）\n1 tool call(s):\n- run_shell\nx\n[stopped by the user]\n\n## AI\n[error] rate limited");
  });

  it("notes the images a question attached, not its other files", () => {
    const chat = [
      { key: "u", role: "user", content: "look @att-20261217010101-shot.png and @\"my pics/b.JPG\" with @src/main.ts", status: "done", timestamp: 1 },
      { key: "v", role: "user", content: "no pictures, just @notes.md", status: "done", timestamp: 2 },
    ] as ChatMessage[];
    const snapshot = snapshotOfChat(chat);
    expect(snapshot.map((m) => m.images)).toEqual([2, undefined]);
    expect(conversationSnapshot(snapshot.slice(0, 1)).text).toContain("\n[2 image(s) attached]");
  });
});
