import { describe, expect, it } from "vitest";
import { resolveRoute } from "../router/routes";
import { handleDeepLink, parseDeepLink } from "./deep_link";

describe("deep links", () => {
  it.each([
    ["https://vekagent.brumsko.com/qr/?c=ab-c 0d1e", { kind: "ignore" }],
    ["https://vekagent.brumsko.com/qr/?c=ab-c 0d1ef", { kind: "qr", code: "ABCODIEF" }],
    ["https://vekagent.brumsko.com/qr?c=ABCD", { kind: "ignore" }],
    ["vekagent://auth?token=" + "a".repeat(31), { kind: "ignore" }],
    ["vekagent://auth?token=" + "a".repeat(32), { kind: "token", token: "a".repeat(32) }],
    ["vekagent://share/s-123", { kind: "share", id: "s-123" }],
    ["vekagent://share/%E0%A4%A", { kind: "ignore" }],
    ["vekagent://other", { kind: "ignore" }],
    ["not a url", { kind: "ignore" }],
  ])("%s", (url, action) => {
    expect(parseDeepLink(url)).toEqual(action);
  });

  // The id travels decoded; the route it opens carries it encoded again, as one path segment.
  it.each([
    ["vekagent://share/s-123", "s-123"],
    ["vekagent://share/a%2Fb", "a/b"],
    ["vekagent://share/a%20b%3Fc", "a b?c"],
  ])("%s opens the share %j", async (url, id) => {
    const opened: string[] = [];
    await handleDeepLink(url, { navigate: (path) => void opened.push(path), tokenSignIn: async () => {} });
    expect(opened).toHaveLength(1);
    const route = resolveRoute({ path: opened[0], search: {} });
    expect(route).toMatchObject({ kind: "match", match: { id: "share", params: { id } } });
  });
});
